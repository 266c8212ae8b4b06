#!/bin/sh
# The C library as a user gets it: cmake --install into a fresh prefix, then the C example built
# with pkg-config alone, run against a stand-in host process and read by the inspector.
# usage: install_test.sh BUILD_DIR SOURCE_DIR QUILLET_INSPECT [EXTRA_CFLAGS]
set -eu
build=$1 source=$2 inspect=$3 extra_flags=${4:-}
fail() { echo "FAILED: $*" >&2; exit 1; }

prefix=$(mktemp -d)
host=""
trap 'rm -rf "$prefix"; [ -n "$host" ] && kill "$host" 2>/dev/null; true' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
pc=$(find "$prefix" -name quillet-writer.pc)
[ -n "$pc" ] || fail "no quillet-writer.pc installed"
[ -f "$prefix/include/quillet/writer.h" ] || fail "no quillet/writer.h installed"
export PKG_CONFIG_PATH="$(dirname "$pc")"
libdir=$(pkg-config --variable=libdir quillet-writer)
[ -f "$libdir/libquillet-writer.so.1" ] || fail "pkg-config's libdir $libdir holds no libquillet-writer.so.1"

soname=$(objdump -p "$libdir/libquillet-writer.so" | awk '$1 == "SONAME" {print $2}')
[ "$soname" = libquillet-writer.so.1 ] || fail "soname is '$soname'"
others=$(nm -D --defined-only "$libdir/libquillet-writer.so" | awk '$2 != "A" && $3 !~ /^quillet_/ {print $3}')
[ -z "$others" ] || fail "exports besides quillet_ functions: $others"

# shellcheck disable=SC2046,SC2086
cc -std=c99 -Wall -Wextra -pedantic -Werror $extra_flags "$source/examples/c/companion.c" \
   $(pkg-config --cflags --libs quillet-writer) -Wl,-rpath,"$libdir" -o "$prefix/companion"

channel="{install-$$}"
sleep 60 & host=$!
"$prefix/companion" 4 "$host" "$channel" & companion=$!
seen=""
for _ in $(seq 1 100); do
  if "$inspect" "$channel" 2>/dev/null | grep -q '|quillet|640|360|rgba|frame"'; then seen=yes; break; fi
  sleep 0.05
done
[ -n "$seen" ] || fail "the inspector saw no 640 x 360 frame"
"$prefix/companion" 4 "$host" "$channel" || fail "a second copy for the channel did not step aside"
kill -0 "$companion" || fail "the first copy ended when a second one started"
kill "$host"; wait "$host" 2>/dev/null || true; host=""
wait "$companion" || fail "the companion did not exit cleanly when the host went"
[ ! -e "/dev/shm/PCQuillet$channel" ] || fail "the block's name outlived its last holder"
echo "installed, built with pkg-config, ran: ok"
