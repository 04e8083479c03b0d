#!/usr/bin/env bash
# qtest-wine32.sh PROGRAM.exe [ARGS...]: runs a Qt Test program under the 32-bit Wine with its
# report written to a file, then prints the report; exits with the program's status. Under the
# emulated 32-bit Wine a Qt Test program's report written to a pipe (as CTest reads it) is lost
# and the program fails, while the same report goes to a file whole.
#
# The user-mode emulator now and then loses a program with several threads (it reports
# "qemu: uncaught target signal"): such a run, and only such a run, is made once more, and the
# log says so. The same tests run natively under the 64-bit Wine and on Linux under the
# sanitizers, where a crash of our own would show.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
report=$(mktemp --suffix=.txt) errors=$(mktemp)
trap 'rm -f "$report" "$errors"' EXIT
program=$1
shift
for attempt in 1 2; do
  "$here/wine32.sh" "$program" -o "Z:$report,txt" "$@" </dev/null >/dev/null 2>"$errors"
  status=$?
  if [ $status -ne 0 ] && [ $attempt -eq 1 ] && grep -q '^qemu: uncaught target signal' "$errors"; then
    echo "qtest-wine32: the emulator lost the program ($(grep -m1 '^qemu:' "$errors")); its report so far:"
    cat "$report"
    echo "qtest-wine32: running it once more"
    continue
  fi
  break
done
cat "$report"
[ $status -eq 0 ] || cat "$errors"
exit $status
