#!/bin/sh
# Takes the README's pictures afresh: the demo (tools/demo.sh --shots) under a
# virtual X display, with the real program against the real agent, saved into
# docs/screenshots/. Commit the PNGs it writes.
#   tools/readme-shots.sh [BUILD_DIR]        (default: build/release)
# Builds nothing: build kestra, kestrad, kestra-dir, dslogin and kestra-shot first.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
out=$here/docs/screenshots
mkdir -p "$out"
# The real windowing system, not the headless one the tests use.
QT_QPA_PLATFORM=xcb xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24" \
  "$here/tools/demo.sh" --shots "$out" "$@"
