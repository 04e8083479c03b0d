#!/usr/bin/env bash
# Gives apt a deb-src entry for Debian's archive when it has none, so that `apt-get source`
# can fetch Debian's source packages (the MinGW builds of Qt and GDAL need them).
set -euo pipefail
if apt-get indextargets --format '$(CREATED_BY)' 2>/dev/null | grep -q '^Sources$'; then
  exit 0
fi
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
list=/etc/apt/sources.list.d/dravolt-deb-src.sources
echo "deb-src: adding Debian's source archive to apt ($list)" >&2
$sudo tee "$list" >/dev/null <<'LIST'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
LIST
$sudo apt-get update -qq || { echo "deb-src: apt-get update failed: check the network and $list" >&2; exit 1; }
