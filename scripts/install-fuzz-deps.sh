#!/usr/bin/env bash
# The fuzz build's own packages: clang with its runtime libraries (libFuzzer, the sanitizers) and
# the LLVM tools that check the instrumentation.
set -euo pipefail
packages=(clang libclang-rt-14-dev llvm)
missing=()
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
