#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing;
# further package names may be given as arguments.
set -euo pipefail
packages=(cmake ninja-build g++ pkg-config libgl-dev qt6-base-dev qtbase5-dev libgtest-dev
          libbenchmark-dev gdal-bin proj-bin fonts-dejavu-core qt6-translations-l10n
          qttranslations5-l10n shared-mime-info libglib2.0-bin desktop-file-utils appstream
          man-db libgdal-dev libsqlite3-dev sqlite3 poppler-utils "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  # another install under way (an update, a desktop's updater) is waited for, not failed on
  wait=(-o DPkg::Lock::Timeout=600)
  $sudo apt-get "${wait[@]}" update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get "${wait[@]}" install -y -qq --no-install-recommends \
    "${missing[@]}"
fi
