#!/usr/bin/env bash
# Installs the Debian packages the build needs, when they are missing; given package names, those
# instead (the fuzz build's own).
set -euo pipefail
packages=(cmake ninja-build g++ make pkg-config googletest libgtest-dev libgmock-dev
          libbenchmark-dev libpng-dev libpixman-1-dev nlohmann-json3-dev libcli11-dev
          python3 python3-pytest python3-numpy python3-pip python3-setuptools python3-venv python3-wheel help2man
          libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools gstreamer1.0-plugins-base
          gstreamer1.0-plugins-good gstreamer1.0-x xvfb)
missing=()
[ $# -gt 0 ] && packages=("$@")
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq || true
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
