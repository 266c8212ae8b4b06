#!/bin/sh
# The host installed like a tool, under the umask of a user who shares a group (002): cmake
# --install into a fresh prefix lays out the host's folder in lib/quillet, nothing there is
# writable by group or others, bin/quillet-host runs from any folder and shows the companion with
# no warning, bin/quillet-inspect answers, and the manual pages hold the programs' options.
# usage: host_install_test.sh BUILD_DIR
set -eu
build=$1
fail() { echo "FAILED: $*" >&2; exit 1; }

umask 002
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix="$scratch/usr"
cmake --install "$build" --prefix "$prefix" >"$scratch/install.txt" 2>&1 ||
  { cat "$scratch/install.txt" >&2; fail "cmake --install failed"; }

host_folder="$prefix/lib/quillet"
for file in quillet-host quillet-inspect libHostApi.so libquillet-writer.so.1 plugins/Quillet.so \
            plugins/VantorQuillet/Quillet.exe shaders/ColorKey_RGB.pShader gstreamer-1.0/libgstquillet.so \
            python/quillet/__init__.py; do
  [ -f "$host_folder/$file" ] || fail "the host's folder holds no $file"
done
loose=$(find "$prefix" ! -type l -perm /022)
[ -z "$loose" ] || fail "writable by group or others after an install under umask 002: $loose"

cd /
"$prefix/bin/quillet-inspect" --version >/dev/null || fail "bin/quillet-inspect does not run"
status=0
"$prefix/bin/quillet-host" --frames 3 --out "$scratch/out" >"$scratch/host.txt" 2>&1 || status=$?
[ "$status" -eq 0 ] || { cat "$scratch/host.txt" "$host_folder/logs/host.log" >&2; fail "bin/quillet-host --frames 3 ended with status $status"; }
[ -s "$scratch/out/last.png" ] || fail "bin/quillet-host --out wrote no last.png"
! grep -F '[warning]' "$host_folder/logs/host.log" >&2 || fail "the installed host warned"
grep -q "plugins/Quillet.so" "$host_folder/logs/host.log" || fail "the host's log names no plug-in loaded from its folder"

for page_option in quillet-host:frames quillet-inspect:png; do
  program=${page_option%%:*} option=${page_option#*:}
  page="$prefix/share/man/man1/$program.1"
  [ -s "$page" ] || fail "no manual page $page"
  grep -q '^\.TH ' "$page" || fail "$page is not a manual page"
  grep -qF -- "\-\-$option" "$page" || fail "$page does not hold --$option from $program --help"
done
if command -v man >/dev/null; then
  man -l "$prefix/share/man/man1/quillet-host.1" 2>/dev/null | grep -q -- '--frames' || fail "man -l shows no --frames"
fi
echo "installed in $prefix, ran bin/quillet-host, manual pages in share/man/man1: ok"
