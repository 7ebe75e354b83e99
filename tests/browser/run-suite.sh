#!/bin/sh
# Runs the browser suite: installs playwright-core from the lockfile when
# node_modules is missing or older than the lockfile (never a browser: the
# suite drives Debian's /usr/bin/chromium), then runs suite.mjs, or with
# --measure the timing of both pages with a long script (measure-pages.mjs).
#   run-suite.sh <remote_browser_host> <folder for the screenshots>
#   run-suite.sh --measure <remote_browser_host> [runs]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
(
    flock 9
    stamp="$here/node_modules/.package-lock.json"
    if [ ! -f "$stamp" ] || [ "$here/package-lock.json" -nt "$stamp" ]; then
        cd "$here" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error
    fi
) 9>"${TMPDIR:-/tmp}/pelquin-browser-suite-npm.lock"
script=suite.mjs
if [ "${1:-}" = --measure ]; then
    script=measure-pages.mjs
    shift
fi
exec node "$here/$script" "$@"
