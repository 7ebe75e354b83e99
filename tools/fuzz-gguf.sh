#!/bin/sh
# Fuzzes the model header parser (GGUF / legacy ggml) with libFuzzer.
#   tools/fuzz-gguf.sh [seconds]      default 120
# Needs clang++. Works on a copy of tests/fixtures/gguf-corpus; new inputs
# that the fuzzer finds stay in build/fuzz-gguf/corpus, crashes in
# build/fuzz-gguf/ (add the small interesting ones to the committed corpus).
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-120}
command -v clang++ >/dev/null || { echo "clang++ not found" >&2; exit 1; }
out=build/fuzz-gguf
mkdir -p "$out/corpus"
cp -n tests/fixtures/gguf-corpus/* "$out/corpus/" 2>/dev/null || true
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -Isrc src/ctranscribe/ModelHeader.cpp tests/fuzz/ModelHeaderFuzz.cpp -o "$out/fuzz-gguf"
cd "$out"
exec ./fuzz-gguf -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=512 -print_final_stats=1 corpus
