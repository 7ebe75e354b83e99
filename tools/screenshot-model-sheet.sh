#!/bin/sh
# Photographs the model library sheet with a download in progress on a
# virtual X display (xvfb-run, xcb) and writes it to the given PNG.
# Usage: tools/screenshot-model-sheet.sh [build-dir] [out.png]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/screenshot}
out=${2:-$build/screens/model-sheet-xvfb.png}
case "$out" in /*) ;; *) out=$(pwd)/$out ;; esac
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug
fi
cmake --build "$build" --target test_models_ui -j3
mkdir -p "$(dirname "$out")"
PELQUIN_MODEL_SHEET_PNG=$out QT_QPA_PLATFORM=offscreen \
    "$build/tests/models/test_models_ui" --gtest_filter=RealDownloadTest.ScreenshotUnderXvfb
echo "$out"
