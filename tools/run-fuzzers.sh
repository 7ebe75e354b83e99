#!/bin/bash
# Runs every libFuzzer target of a fuzz build for a given time each.
#   tools/run-fuzzers.sh <build-folder> <seconds> [name...]
# Each target starts from its seed corpus in the tree and keeps what it finds
# in <build-folder>/corpus/<name>; crashes and other failing inputs land in
# <build-folder>/findings/<name>/ (copy the small interesting ones into the
# seed corpus once the fault is mended). Prints one line per target and
# exits non-zero when any target crashed, leaked, ran out of memory or timed
# out in this run. Slow units (slow-unit-* files) are counted in the line
# but fail nothing: how long a unit may take is what -timeout says.
#
# The targets that read what users hand over whole (script text, documents,
# the settings file with its draft, presentation notes) are fuzzed on inputs
# of up to small_len bytes: a unit of megabytes takes minutes under the
# sanitizers, and a minute would run a handful of them. Their inputs of
# megabytes (tests/fuzz/large-inputs.py) run through the same checks in
# every test run instead (fuzz.<name>.large). small_len still holds
# paragraphs longer than the 10,000 characters at which the editor breaks
# them.
set -u
build=$1
seconds=$2
shift 2
only=("$@")
list="$build/fuzzers.txt"
[ -f "$list" ] || { echo "no $list: configure with PELQUIN_FUZZ=ON first" >&2; exit 2; }
here=$(cd "$(dirname "$0")/.." && pwd)
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$here/tests/ubsan.supp"
export LSAN_OPTIONS="suppressions=$here/tests/lsan.supp:print_suppressions=0"
export QT_QPA_PLATFORM=offscreen LANG=C.UTF-8 LC_ALL=C.UTF-8
small_len=16384
declare -A max_len=([script_text]=$small_len [script_document]=$small_len [preferences]=$small_len
                    [notes_slide]=$small_len [draft]=$small_len)

summary=()
failed=0
while read -r name binary corpus; do
    [ -n "$name" ] || continue
    if [ ${#only[@]} -gt 0 ] && [[ ! " ${only[*]} " == *" $name "* ]]; then
        continue
    fi
    work="$build/corpus/$name"
    findings="$build/findings/$name"
    log="$build/logs/$name.log"
    mkdir -p "$work" "$findings" "$(dirname "$log")"
    options=(-rss_limit_mb=2048 -timeout=25)
    if [ -n "${max_len[$name]:-}" ]; then
        options+=(-max_len="${max_len[$name]}")
    fi
    # What this run writes is newer than the stamp; findings of earlier runs
    # stay for reading but do not decide this one.
    stamp="$build/logs/$name.started"
    touch "$stamp"
    echo "== $name: $seconds s" >&2
    "$binary" -max_total_time="$seconds" "${options[@]}" -print_final_stats=1 \
        -artifact_prefix="$findings/" "$work" "$corpus" >"$log" 2>&1
    rc=$?
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
    rate=$(grep -o 'exec/s: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
    cover=$(grep -o 'cov: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
    # crash-, leak-, timeout- and oom- files; libFuzzer exits non-zero on each
    # of them too (1 from the sanitizer, 77 for a leak or deadly signal, 70
    # for a timeout).
    found=$(find "$findings" -type f -newer "$stamp" ! -name 'slow-unit-*' | wc -l)
    slow=$(find "$findings" -type f -newer "$stamp" -name 'slow-unit-*' | wc -l)
    if [ $rc -ne 0 ] || [ "$found" -gt 0 ]; then
        failed=1
        result="FOUND $found input(s) in $findings (exit $rc; see $log)"
    else
        result="nothing found"
    fi
    [ "$slow" -eq 0 ] || result="$result; $slow slow unit(s) noted in $findings"
    line=$(printf '%-16s %10s runs %8s exec/s  cov %6s  %s' "$name" "${runs:-?}" "${rate:-?}" "${cover:-?}" "$result")
    summary+=("$line")
    echo "$line" >&2
done <"$list"
echo
printf '%s\n' "${summary[@]}"
exit $failed
