#!/usr/bin/env bash
# qtest-wine32.sh PROGRAM.exe [ARGS...]: runs a Qt Test program under the 32-bit Wine with its
# report written to a file, then prints the report; exits with the program's status. Under the
# emulated 32-bit Wine a Qt Test program's report written to a pipe (as CTest reads it) is lost
# and the program fails, while the same report goes to a file whole.
#
# The user-mode emulator now and then loses a program with several threads: it reports
# "qemu: uncaught target signal", or the program's interface thread stops dead, which Qt Test's
# watchdog reports as "Test function timed out" (seen once, in a test that takes seconds here
# and touches no thread of ours). Such a run, and only such a run, is made once more, and the
# log says so. A test function here takes well under a minute, so the watchdog fires after two
# rather than Qt's five. The same tests run natively under the 64-bit Wine and on Linux under
# the sanitizers, where a crash or hang of our own would show; one that shows here twice fails.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
report=$(mktemp --suffix=.txt) errors=$(mktemp)
trap 'rm -f "$report" "$errors"' EXIT
program=$1
shift
export QTEST_FUNCTION_TIMEOUT=${QTEST_FUNCTION_TIMEOUT:-120000}
for attempt in 1 2; do
  "$here/wine32.sh" "$program" -o "Z:$report,txt" "$@" </dev/null >/dev/null 2>"$errors"
  status=$?
  lost=$(grep -m1 '^qemu: uncaught target signal' "$errors" ||
    grep -m1 'Test function timed out' "$report" || true)
  if [ $status -ne 0 ] && [ $attempt -eq 1 ] && [ -n "$lost" ]; then
    echo "qtest-wine32: the emulator lost the program ($lost); its report so far:"
    cat "$report"
    echo "qtest-wine32: running it once more"
    continue
  fi
  break
done
cat "$report"
[ $status -eq 0 ] || cat "$errors"
exit $status
