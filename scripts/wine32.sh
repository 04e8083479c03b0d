#!/usr/bin/env bash
# wine32.sh setup: makes the 32-bit Wine run here, for the 32-bit Windows tests. Installs Debian's
# 32-bit Wine (wine32:i386, adding the i386 architecture to dpkg) and qemu-user-static, and,
# where the kernel itself refuses 32-bit programs (as some 64-bit-only kernels do), registers
# qemu-i386 with the kernel's binfmt_misc so that they run emulated. An existing registration is
# left alone. Prints one line and exits 1 when it cannot be done.
#
# wine32.sh start: makes the 32-bit Wine prefix when there is none yet (about ten minutes under
# the emulator; kept in the user's cache folder for later runs) and starts a Wine session that
# stays up, so that its services start once rather than with every program.
# wine32.sh stop: ends that session.
# wine32.sh emulated: exits 0 when 32-bit programs run through qemu-i386 here (each start then
# takes about a minute), 1 when the kernel runs them itself.
#
# wine32.sh PROGRAM.exe [ARGS...]: runs a 32-bit Windows program under that Wine, in that prefix
# (WINEPREFIX32 may name another).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
wine=/usr/lib/wine/wine
# Without a reserved address space Wine cannot map its shared user page under the emulator;
# the emulator's default CPU announces AVX2 that it does not wholly run, and Qt picks AVX2 code
# by what the CPU announces: a model without AVX2 instead (and without the 64-bit features the
# emulator warns of on every start).
export QEMU_RESERVED_VA=${QEMU_RESERVED_VA:-0xffff0000} QEMU_CPU=${QEMU_CPU:-Nehalem,-lm,-syscall}

say() { echo "wine32: $*" >&2; }

prefix=${WINEPREFIX32:-${XDG_CACHE_HOME:-$HOME/.cache}/dravolt/wineprefix32}
# No .NET or HTML engine to offer for download, no menu entries to make.
export WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
case "${1:-}" in
  setup) ;;
  start)
    # a session already up for the prefix is used as it is
    # (the server's folder: /tmp/wine-*/server-DEVICE-INODE of the prefix, in hexadecimal)
    server=$(printf 'server-%x-%x' $(stat -c '%d %i' "$prefix" 2>/dev/null || echo 0 0))
    for socket in /tmp/wine-*/"$server"/socket /tmp/.wine-"$(id -u)"/"$server"/socket; do
      if [ -f "$prefix/.complete" ] && [ -S "$socket" ]; then exit 0; fi
    done
    if [ ! -f "$prefix/.complete" ]; then
      say "making the 32-bit Wine prefix $prefix (about ten minutes under the emulator)"
      rm -rf "$prefix" "$prefix.partial"
      mkdir -p "$(dirname "$prefix")"
      WINEPREFIX="$prefix.partial" WINEARCH=win32 "$wine" wineboot --init >/dev/null 2>&1 || true
      WINEPREFIX="$prefix.partial" /usr/lib/wine/wineserver -w
      [ -f "$prefix.partial/system.reg" ] && [ -d "$prefix.partial/drive_c/windows/system32" ] ||
        { say "making the Wine prefix failed"; exit 1; }
      touch "$prefix.partial/.complete"
      mv "$prefix.partial" "$prefix"
    fi
    WINEPREFIX="$prefix" /usr/lib/wine/wineserver -p
    # the session's first program starts its services; the tests need not wait for them
    WINEPREFIX="$prefix" WINEARCH=win32 "$wine" cmd /c ver >/dev/null 2>&1 || true
    exit 0 ;;
  stop)
    WINEPREFIX="$prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true
    exit 0 ;;
  emulated)
    # a registration, while enabled, takes 32-bit programs even from a kernel that runs them
    grep -qx enabled /proc/sys/fs/binfmt_misc/status 2>/dev/null &&
      grep -qx enabled /proc/sys/fs/binfmt_misc/qemu-i386 2>/dev/null
    exit ;;
  *)
    export WINEPREFIX="$prefix" WINEARCH=win32
    exec "$wine" "$@" ;;
esac

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386 || { say "cannot add the i386 architecture to dpkg: no 32-bit tests"; exit 1; }
  $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq || { say "apt-get update failed after adding i386: no 32-bit tests"; exit 1; }
fi
"$here/deps.sh" wine32:i386 qemu-user-static >&2 ||
  { say "the 32-bit Wine (wine32:i386) or qemu-user-static cannot be installed: no 32-bit tests"; exit 1; }

# Does the kernel run a 32-bit program as it is? Wine's own loader is one.
if ! "$wine" --version >/dev/null 2>&1; then
  if [ ! -e /proc/sys/fs/binfmt_misc/register ]; then
    $sudo mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc 2>/dev/null ||
      { say "this kernel runs no 32-bit programs and binfmt_misc cannot be mounted: no 32-bit tests"; exit 1; }
  fi
  if [ ! -e /proc/sys/fs/binfmt_misc/qemu-i386 ]; then
    # 32-bit x86 ELF programs, handed to the static emulator, which is opened at registration
    # (F) so that it also serves programs in other mount namespaces.
    echo ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F' |
      $sudo tee /proc/sys/fs/binfmt_misc/register >/dev/null 2>&1 ||
      { say "cannot register qemu-i386 with binfmt_misc (no permission?): no 32-bit tests"; exit 1; }
  fi
  "$wine" --version >/dev/null 2>&1 ||
    { say "32-bit programs still do not run through qemu-i386: no 32-bit tests"; exit 1; }
fi
echo "wine32: $("$wine" --version) runs 32-bit programs$([ -e /proc/sys/fs/binfmt_misc/qemu-i386 ] && echo " through qemu-i386")" >&2
