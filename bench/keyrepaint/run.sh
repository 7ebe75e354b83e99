#!/bin/bash
# Key to repaint in the real program and in a plain QPlainTextEdit holding
# the same text, on a private Xvfb with openbox: for each page size, the
# program starts with a fresh home whose workspace draft is that page, the
# editor is opened from the sidebar, the caret put into the text, and
# key_repaint sends 20 keys (three runs).
#
#   bench/keyrepaint/run.sh <build dir> [words...]     (make bench first)
set -euo pipefail
build=$(realpath "${1:-build/bench}")
shift || true
sizes=("${@:-1000 10000 100000}")
[[ $# -eq 0 ]] && sizes=(1000 10000 100000)
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

display=90
while [[ -e /tmp/.X$display-lock ]]; do display=$((display + 1)); done
export DISPLAY=:$display
Xvfb "$DISPLAY" -screen 0 1400x900x24 -nolisten tcp >/dev/null 2>&1 &
sleep 1
openbox >/dev/null 2>&1 &
sleep 1

page() { # words -> the page of bench::pageText(words, 40)
    python3 - "$1" <<'PY'
import sys
vocabulary = ["the", "prompter", "keeps", "reading", "while", "speaker", "talks", "[pause]", "slowly,", "and",
              "every", "word", "counts."]
words = []
for i in range(int(sys.argv[1])):
    words.append(vocabulary[(i * 7 + i // 13) % len(vocabulary)])
    if i % 40 == 39:
        words.append("\n\n")
sys.stdout.write(" ".join(words))
PY
}

window() { # title pattern -> window id, waiting for it
    for _ in $(seq 100); do
        id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 || true)
        [[ -n "$id" ]] && { echo "$id"; return; }
        sleep 0.2
    done
    echo "no window $1" >&2
    exit 1
}

measure() { # window id, pid, label
    xdotool windowactivate --sync "$1" >/dev/null 2>&1 || true
    for run in $(seq "${RUNS:-3}"); do
        printf '%-28s run %d  ' "$3" "$run"
        "$build/bench/key_repaint" "$1" 20 "$2"
    done
}

for words in "${sizes[@]}"; do
    page "$words" > "$work/page.txt"

    "$build/bench/plain_editor" "$work/page.txt" &
    plain=$!
    id=$(window "plain editor")
    sleep 1
    measure "$id" "$plain" "plain editor, $words words"
    kill "$plain"; wait "$plain" 2>/dev/null || true

    home="$work/home-$words"
    mkdir -p "$home/.config/Pelquin/Pelquin"
    python3 - "$work/page.txt" "$home/.config/Pelquin/Pelquin/preferences.json" <<'PY'
import json, sys
text = open(sys.argv[1]).read()
json.dump({"pelquin.enteredWorkspace": True, "pelquin.workspace.draft": [text]}, open(sys.argv[2], "w"))
PY
    HOME="$home" QT_QPA_PLATFORM=xcb "$build/src/app/pelquin" >"$work/pelquin.log" 2>&1 &
    pelquin=$!
    id=$(window "— Pelquin")
    sleep 2
    # The editor from the sidebar, then the caret into the text.
    xdotool mousemove 232 267 click 1
    sleep 2
    xdotool mousemove 800 420 click 1
    sleep 1
    measure "$id" "$pelquin" "Pelquin, $words words"
    kill "$pelquin"; wait "$pelquin" 2>/dev/null || true
done
