#!/bin/sh
# Takes pictures of the main window and the information dialogs under a virtual
# X display, and lists any caption that does not fit its box.
#   tools/screenshot.sh BUILD_DIR [OUTPUT_DIR]
# Builds nothing: build the kestra-shot target in BUILD_DIR first.
set -eu

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    echo "usage: $0 BUILD_DIR [OUTPUT_DIR]" >&2
    exit 2
fi
build_dir=$1
out_dir=${2:-$build_dir/screenshots}
shot=$build_dir/bin/kestra-shot

if [ ! -x "$shot" ]; then
    echo "$shot not found: build the kestra-shot target first" >&2
    exit 2
fi
mkdir -p "$out_dir"

# The real windowing system, not the headless one the tests use.
QT_QPA_PLATFORM=xcb xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24" "$shot" "$out_dir"
