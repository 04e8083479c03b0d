#!/usr/bin/env bash
# build.sh DIR [cmake options...]: configures and builds one build tree (all of it, or the
# targets MCT_TARGETS names, separated by spaces).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1; shift
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
# shellcheck disable=SC2086 # the names are split on purpose
cmake --build "$dir" -j "$(nproc)" ${MCT_TARGETS:+--target $MCT_TARGETS}
