#!/bin/sh
# Runs a fuzz target's check once on each of its large inputs, made afresh
# in a folder of this run (removed at the end):
#   run-large-inputs.sh <test_fuzz_target> <target name>
set -eu
here=$(cd "$(dirname "$0")" && pwd)
folder=$(mktemp -d "${TMPDIR:-/tmp}/large-inputs.XXXXXX")
trap 'rm -rf "$folder"' EXIT
python3 "$here/large-inputs.py" "$2" "$folder"
"$1" "$folder"
