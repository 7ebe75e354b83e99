#!/bin/bash
# Runs every libFuzzer target of a fuzz build for a given time each.
#   tools/run-fuzzers.sh <build-folder> <seconds> [name...]
# Each target starts from its seed corpus in the tree and keeps what it finds
# in <build-folder>/corpus/<name>; crashes and other failing inputs land in
# <build-folder>/findings/<name>/ (copy the small interesting ones into the
# seed corpus once the fault is mended). Prints one line per target and
# exits non-zero when any target found something.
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
    echo "== $name: $seconds s" >&2
    "$binary" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=25 -print_final_stats=1 \
        -artifact_prefix="$findings/" "$work" "$corpus" >"$log" 2>&1
    rc=$?
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
    rate=$(grep -o 'exec/s: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
    cover=$(grep -o 'cov: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
    found=$(find "$findings" -type f | wc -l)
    if [ $rc -ne 0 ] || [ "$found" -gt 0 ]; then
        failed=1
        result="FOUND $found input(s) in $findings (exit $rc; see $log)"
    else
        result="nothing found"
    fi
    line=$(printf '%-16s %10s runs %8s exec/s  cov %6s  %s' "$name" "${runs:-?}" "${rate:-?}" "${cover:-?}" "$result")
    summary+=("$line")
    echo "$line" >&2
done <"$list"
echo
printf '%s\n' "${summary[@]}"
exit $failed
