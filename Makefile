# make run    install what is missing, build, start Pelquin
# make test   install what is missing, build with sanitizers, run every test;
#             the end-to-end tests run again against the program make run builds
# make bench  release build of the benchmarks in bench/ (not run by make test)
# make fuzz   clang build of tests/fuzz; runs each libFuzzer target FUZZ_SECONDS seconds
# make tsan   ThreadSanitizer build of the threaded parts' tests (recogniser and
#             capture, downloads, remote servers, transcription engine, the
#             service's workers, the reading view's layout, the editor's
#             presentation drop); runs them

JOBS      ?= $(shell nproc)
FUZZ_SECONDS ?= 60
# The folders whose code runs on more than one thread, and their test programs.
TSAN_LABELS  ?= ^(tsan|platform|voice|models|transcription|remote|service|reading|editor)$$
TSAN_TARGETS ?= test_platform test_platform_pulse test_voice test_voice_recognition test_voice_local_recognition \
                test_models test_transcription test_transcription_engine test_remote test_remote_display \
                test_service test_reading test_editor test_editor_dictation \
                test_voice_user_models test_editor_user_models
BUILD     ?= build
# The optimised program the end-to-end tests also run against (make test sets it).
RELEASE_PROGRAM ?=
export CCACHE_SLOPPINESS := pch_defines,time_macros,include_file_mtime,include_file_ctime
export CCACHE_DIR ?= $(HOME)/.cache/pelquin-ccache

.PHONY: deps run build test test-build bench clean tsan fuzz

deps:
	@bash tools/install-deps.sh

$(BUILD)/release/build.ninja: | deps
	cmake -S . -B $(BUILD)/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELQUIN_BUILD_TESTS=OFF

build: deps $(BUILD)/release/build.ninja
	cmake --build $(BUILD)/release -j $(JOBS)

run: build
	bash tools/install-desktop.sh $(BUILD)/release/src/app/pelquin || true
	$(BUILD)/release/src/app/pelquin

test-build: deps
	cmake -S . -B $(BUILD)/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPELQUIN_SANITIZE=ON \
	  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DCMAKE_C_FLAGS_DEBUG="-O1 -g" -DPELQUIN_RELEASE_PROGRAM="$(RELEASE_PROGRAM)"
	cmake --build $(BUILD)/test -j $(JOBS)

# The program users run is tested too: its end-to-end tests (label release).
test: RELEASE_PROGRAM = $(abspath $(BUILD)/release/src/app/pelquin)
test: build test-build
	cd $(BUILD)/test && LANG=C.UTF-8 LC_ALL=C.UTF-8 ctest --output-on-failure -j $(JOBS) --timeout 600

tsan: deps
	cmake -S . -B $(BUILD)/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPELQUIN_TSAN=ON \
	  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DCMAKE_C_FLAGS_DEBUG="-O1 -g"
	cmake --build $(BUILD)/tsan -j $(JOBS) --target $(TSAN_TARGETS)
	cd $(BUILD)/tsan && LANG=C.UTF-8 LC_ALL=C.UTF-8 ctest --output-on-failure -j $(JOBS) --timeout 900 \
	  -L '$(TSAN_LABELS)' -LE e2e

bench: deps
	cmake -S . -B $(BUILD)/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELQUIN_BUILD_TESTS=OFF -DPELQUIN_BUILD_BENCH=ON
	cmake --build $(BUILD)/bench -j $(JOBS)
	@echo "Benchmarks built in $(BUILD)/bench/bench/ (bench_*)"

fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(BUILD)/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPELQUIN_FUZZ=ON \
	  -DPELQUIN_SANITIZE=ON -DPELQUIN_BUILD_TESTS=OFF -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DCMAKE_C_FLAGS_DEBUG="-O1 -g"
	cmake --build $(BUILD)/fuzz -j $(JOBS) --target pelquin_fuzzers
	bash tools/run-fuzzers.sh $(BUILD)/fuzz $(FUZZ_SECONDS) $(FUZZ_TARGETS)

clean:
	rm -rf $(BUILD)
