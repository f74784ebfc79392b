#!/usr/bin/env bash
# Installs every Debian package that building, running and testing needs.
# Idempotent and quiet; run as root.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libdcmtk-dev dcmtk libssl-dev
  libgtest-dev googletest
  python3-pydicom orthanc curl
  dpkg-dev lintian man-db groff-base bash-completion
  clang libclang-rt-14-dev
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if ((${#missing[@]})); then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing packages (${missing[*]}); run this script as root" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
