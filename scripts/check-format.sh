#!/usr/bin/env bash
# Fails when a source file is not written as .clang-format says; `clang-format -i FILE` mends it.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here/.."
"$here/deps.sh" clang-format
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
echo "formatting: as .clang-format says"
