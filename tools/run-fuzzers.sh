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
# the settings file with its draft, presentation notes) take inputs of up to
# 16 MiB instead of libFuzzer's 4 KiB, and start from large seeds made here
# at run time in <build-folder>/large-seeds/<name> (megabytes each, so they
# are not kept in the tree).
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
# Inputs up to this size (bytes) for the targets named; libFuzzer's default
# for the others.
declare -A max_len=([script_text]=16777216 [script_document]=16777216 [preferences]=16777216
                    [notes_slide]=16777216 [draft]=16777216)
# Seconds one unit of those targets may take. Under the address sanitizer on
# a busy machine (load 25 on 8 cores) one run of a large seed takes minutes:
# the 3.5 MB script text about 200 s, the 5 MB draft of a million pages about
# 240 s, the same as a document over 300 s. A mutated unit can reach 16 MiB,
# three to four times that, so only past large_timeout is it a hang. A unit
# slower than large_slow (libFuzzer says 10 s) is noted, not failed.
large_timeout=2400
large_slow=600

# Writes the large seeds of a target into the folder given.
large_seeds() {
    python3 - "$1" "$2" <<'PY'
import json, os, sys
name, folder = sys.argv[1], sys.argv[2]
os.makedirs(folder, exist_ok=True)
page = ("слово " * 350000).strip()                       # one page of 2 MB
many = ["a"] * 1000000                                   # a million one-letter pages
lines = "\n".join("Строка %d: [пауза] текст суфлёра" % i for i in range(60000))
def dumps(value):
    return json.dumps(value, ensure_ascii=False)
def put(file, text):
    with open(os.path.join(folder, file), "w", encoding="utf-8") as out:
        out.write(text)
if name == "script_text":
    put("long-page", page)
    put("many-lines", lines)
elif name == "script_document":
    put("million-pages.quorbell", dumps(many))
    put("long-page.quorbell", dumps([page, lines]))
elif name == "draft":
    put("million-pages.json", dumps(many))
    put("long-pages.json", dumps([page, lines, 5, None]))
elif name == "preferences":
    put("long-draft.json", dumps({"pelquin.workspace.draft": [page, lines], "fontSize": 42}))
    put("many-pages.json", dumps({"pelquin.workspace.draft": many}))
elif name == "notes_slide":
    body = "".join("<a:p><a:r><a:t>%s</a:t></a:r></a:p>" % ("Заметка %d докладчика " % i * 20) for i in range(8000))
    put("long-notes.xml", '<?xml version="1.0" encoding="UTF-8"?><p:notes '
        'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" '
        'xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main"><p:cSld><p:spTree><p:sp>'
        '<p:nvSpPr><p:nvPr><p:ph type="body" idx="1"/></p:nvPr></p:nvSpPr><p:txBody>' + body +
        '</p:txBody></p:sp></p:spTree></p:cSld></p:notes>')
PY
}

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
    seeds=()
    if [ -n "${max_len[$name]:-}" ]; then
        options=(-max_len="${max_len[$name]}" -rss_limit_mb=4096 -timeout="$large_timeout"
                 -report_slow_units="$large_slow")
        seeds=("$build/large-seeds/$name")
        large_seeds "$name" "${seeds[0]}" || { echo "cannot make the large seeds of $name" >&2; exit 2; }
    fi
    # What this run writes is newer than the stamp; findings of earlier runs
    # stay for reading but do not decide this one.
    stamp="$build/logs/$name.started"
    touch "$stamp"
    echo "== $name: $seconds s" >&2
    "$binary" -max_total_time="$seconds" "${options[@]}" -print_final_stats=1 \
        -artifact_prefix="$findings/" "$work" "$corpus" "${seeds[@]}" >"$log" 2>&1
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
