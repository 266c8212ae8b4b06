#!/bin/sh
# The C library as a user gets it: cmake --install into a fresh prefix; its version as the header
# gives it in the soname, the pkg-config file and the CMake package; a program outside the tree
# built through find_package and through pkg-config; then, given the inspector, the C example run
# against a stand-in host process and read by the inspector.
# usage: install_test.sh BUILD_DIR SOURCE_DIR [QUILLET_INSPECT] [EXTRA_CFLAGS]
set -eu
build=$1 source=$2 inspect=${3:-} extra_flags=${4:-}
fail() { echo "FAILED: $*" >&2; exit 1; }

prefix=$(mktemp -d)
host=""
trap 'rm -rf "$prefix"; [ -n "$host" ] && kill "$host" 2>/dev/null; true' EXIT
cmake --install "$build" --prefix "$prefix/usr" >/dev/null
pc=$(find "$prefix/usr" -name quillet-writer.pc)
[ -n "$pc" ] || fail "no quillet-writer.pc installed"
[ -f "$prefix/usr/include/quillet/writer.h" ] || fail "no quillet/writer.h installed"
[ -f "$prefix/usr/include/quillet/companion.h" ] || fail "no quillet/companion.h installed"
export PKG_CONFIG_PATH="$(dirname "$pc")"
libdir=$(pkg-config --variable=libdir quillet-writer)

# The version, written once in the header.
part() { sed -n "s/^#define QUILLET_WRITER_VERSION_$1 \([0-9][0-9]*\)$/\1/p" "$source/sdk/c/include/quillet/writer.h"; }
major=$(part MAJOR) minor=$(part MINOR) patch=$(part PATCH)
[ -n "$major" ] && [ -n "$minor" ] && [ -n "$patch" ] || fail "the header holds no version"
version="$major.$minor.$patch"
number=$((major * 10000 + minor * 100 + patch))

[ -f "$libdir/libquillet-writer.so.$major" ] || fail "pkg-config's libdir $libdir holds no libquillet-writer.so.$major"
soname=$(objdump -p "$libdir/libquillet-writer.so" | awk '$1 == "SONAME" {print $2}')
[ "$soname" = "libquillet-writer.so.$major" ] || fail "soname is '$soname', not libquillet-writer.so.$major"
others=$(nm -D --defined-only "$libdir/libquillet-writer.so" | awk '$2 != "A" && $3 !~ /^quillet_/ {print $3}')
[ -z "$others" ] || fail "exports besides quillet_ functions: $others"
# Each function carries the version node of the release that added it, so an older library refuses
# a program that needs a newer call when the program is loaded, not when it makes the call.
for added in quillet_clock_now quillet_writer_set_capture_time; do
  nm -D --defined-only "$libdir/libquillet-writer.so" | grep -q " $added@@QUILLET_WRITER_1.1\$" ||
    fail "$added is not in the version node QUILLET_WRITER_1.1"
done
for added in quillet_claim_channel quillet_claim_release quillet_host_watch_open quillet_host_watch_wait \
             quillet_host_watch_close; do
  nm -D --defined-only "$libdir/libquillet-writer.so" | grep -q " $added@@QUILLET_WRITER_1.2\$" ||
    fail "$added is not in the version node QUILLET_WRITER_1.2"
done
nm -D --defined-only "$libdir/libquillet-writer.so" | grep -q " quillet_writer_open@@QUILLET_WRITER_1\$" ||
  fail "quillet_writer_open left the version node QUILLET_WRITER_1"
modversion=$(pkg-config --modversion quillet-writer)
[ "$modversion" = "$version" ] || fail "pkg-config says version $modversion, the header $version"

# A program outside the tree, as a user's CMake project finds the library.
cmake -S "$source/tests/sdk/c/outside" -B "$prefix/outside" -DCMAKE_PREFIX_PATH="$prefix/usr" \
      -DCMAKE_C_FLAGS="$extra_flags" >"$prefix/outside.log" 2>&1 || { cat "$prefix/outside.log" >&2; fail "find_package(QuilletWriter $major.0) failed"; }
grep -q "QuilletWriter_VERSION=$version\$" "$prefix/outside.log" || fail "the CMake package's version is not $version"
cmake --build "$prefix/outside" >"$prefix/outside.log" 2>&1 || { cat "$prefix/outside.log" >&2; fail "the outside program did not build"; }
said=$("$prefix/outside/outside" "{outside-cmake-$$}") || fail "the outside program built through CMake failed"
[ "$said" = "$number $number" ] || fail "the outside program said '$said', not '$number $number' (library, header)"

# A newer major version than installed is not taken.
mkdir "$prefix/newer"
printf 'cmake_minimum_required(VERSION 3.20)\nproject(newer LANGUAGES C)\nfind_package(QuilletWriter %s.0 CONFIG REQUIRED)\n' \
       $((major + 1)) >"$prefix/newer/CMakeLists.txt"
if cmake -S "$prefix/newer" -B "$prefix/newer/build" -DCMAKE_PREFIX_PATH="$prefix/usr" >/dev/null 2>&1; then
  fail "find_package(QuilletWriter $((major + 1)).0) took version $version"
fi

# The same program built with pkg-config alone.
# shellcheck disable=SC2046,SC2086
cc -std=c99 -Wall -Wextra -pedantic -Werror $extra_flags "$source/tests/sdk/c/outside/outside.c" \
   $(pkg-config --cflags --libs quillet-writer) -Wl,-rpath,"$libdir" -o "$prefix/outside-pc"
said=$("$prefix/outside-pc" "{outside-pc-$$}") || fail "the outside program built with pkg-config failed"
[ "$said" = "$number $number" ] || fail "the outside program built with pkg-config said '$said'"
echo "version $version: soname, pkg-config, find_package and quillet_writer_version agree: ok"

[ -n "$inspect" ] || exit 0

# The example built by the line its header and README give, word for word (with this build's
# warnings and sanitizer flags after `cc`), in a folder of its own: the program must start.
line=$(sed -n 's/^ \*   \(cc .*\)$/\1/p' "$source/examples/c/companion.c")
[ -n "$line" ] || fail "examples/c/companion.c gives no build line"
grep -qF -- "$line" "$source/README.md" || fail "README does not give the example's build line: $line"
mkdir "$prefix/example"
cp "$source/examples/c/companion.c" "$prefix/example/"
(cd "$prefix/example" && eval "cc -Wall -Wextra -pedantic -Werror $extra_flags ${line#cc }") ||
  fail "the example's build line failed: $line"
started=0
"$prefix/example/companion" 2>"$prefix/example/started.txt" || started=$?
[ "$started" -eq 2 ] && grep -q "usage:" "$prefix/example/started.txt" ||
  fail "the example built by its own line does not start: $(cat "$prefix/example/started.txt")"
cp "$prefix/example/companion" "$prefix/companion"

channel="{install-$$}"
sleep 60 & host=$!
"$prefix/companion" 4 "$host" "$channel" & companion=$!
seen=""
for _ in $(seq 1 100); do
  if "$inspect" "$channel" 2>/dev/null | grep -Eq '\|quillet\|640\|360\|rgba\|frame\|writing=0\|written=[0-9]+"'; then seen=yes; break; fi
  sleep 0.05
done
[ -n "$seen" ] || fail "the inspector saw no 640 x 360 frame"
"$prefix/companion" 4 "$host" "$channel" 2>"$prefix/second.txt" || fail "a second copy for the channel did not step aside"
grep -q "another copy .* holds channel $channel" "$prefix/second.txt" ||
  fail "the second copy did not say that another holds the channel: $(cat "$prefix/second.txt")"
kill -0 "$companion" || fail "the first copy ended when a second one started"
kill "$host"; wait "$host" 2>/dev/null || true; host=""
wait "$companion" || fail "the companion did not exit cleanly when the host went"
[ ! -e "/dev/shm/PCQuillet$channel" ] || fail "the block's name outlived its last holder"
echo "installed, built with pkg-config, ran: ok"
