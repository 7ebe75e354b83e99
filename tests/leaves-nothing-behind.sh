#!/bin/sh
# Runs a test command with a temporary folder of its own (TMPDIR) and fails
# when anything is left in it afterwards: tests write only inside their own
# temporary folders, and remove them. Without XDG_RUNTIME_DIR Qt would make
# its runtime folder in TMPDIR: that one is given apart.
#   leaves-nothing-behind.sh <command> [arguments...]
tmp=$(mktemp -d) || exit 1
runtime=$(mktemp -d) || exit 1
TMPDIR=$tmp XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$runtime} "$@"
status=$?
left=$(ls -A "$tmp")
if [ -n "$left" ]; then
    echo "left behind in the temporary folder:" >&2
    ls -lA "$tmp" >&2
    [ "$status" -eq 0 ] && status=1
fi
rm -rf "$tmp" "$runtime"
exit $status
