#!/usr/bin/env bash
# qtest-wine32.sh PROGRAM.exe [ARGS...]: runs a Qt Test program under the 32-bit Wine with its
# report written to a file, then prints the report; exits with the program's status. Under the
# emulated 32-bit Wine a Qt Test program's report written to a pipe (as CTest reads it) is lost
# and the program fails, while the same report goes to a file whole.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
report=$(mktemp --suffix=.txt) errors=$(mktemp)
trap 'rm -f "$report" "$errors"' EXIT
program=$1
shift
"$here/wine32.sh" "$program" -o "Z:$report,txt" "$@" </dev/null >/dev/null 2>"$errors"
status=$?
cat "$report"
[ $status -eq 0 ] || cat "$errors"
exit $status
