#!/usr/bin/env bash
# Builds Dravolt and starts it.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/deps.sh"
"$here/build.sh" build/qt6 -DMCT_BENCH=ON
exec "$here/../build/qt6/shift/dravolt"
