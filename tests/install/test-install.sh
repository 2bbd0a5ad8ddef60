#!/bin/sh
# Installs the build into a temporary prefix and checks the installed tree:
# every program with its manual page, the libraries with headers and
# pkg-config files, and a quill that finds FFmpeg beside itself and runs
# for an unprivileged user without the build's FFmpeg in view.
#   test-install.sh BUILD_DIR VERSION WITH_QUILL FFMPEG_LIBDIR CC CFLAGS SOURCE_DIR
set -eu
build=$1 version=$2 with_quill=$3 ffmpeg_libdir=$4 cc=$5 cflags=$6 source=$7

work=$(mktemp -d "${TMPDIR:-/tmp}/toolkit-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
prefix=$work/prefix
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "cmake --install"; }

programs="chanwatch devconform nodescan pixmorph"
[ "$with_quill" = ON ] && programs="$programs quill"
for p in $programs; do
  [ -x "$prefix/bin/$p" ] || fail "bin/$p is missing"
  page=$prefix/share/man/man1/$p.1
  head -n 1 "$page" | grep -q "^\.TH $(echo "$p" | tr a-z A-Z) 1 .*$version" ||
    fail "$p.1 has no title line"
  grep -q "^$p \\\\- " "$page" || fail "$p.1 has no NAME line"
  [ "$(wc -l <"$page")" -gt 6 ] || fail "$p.1 holds no help text"
done
for f in include/quill.h include/pixmorph.h include/get_media_devices.h \
         lib/libquill.a lib/libnodescan.a lib/libpixmorph.so; do
  [ -e "$prefix/$f" ] || fail "$f is missing"
done

# The pkg-config files find the tree wherever it was installed.
pc() { PKG_CONFIG_PATH= PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" pkg-config "$@"; }
flags=$(pc --cflags --libs libquill libpixmorph libnodescan) || fail "pkg-config"
case "$flags" in *"$prefix"*) ;; *) fail "pkg-config flags outside the prefix: $flags" ;; esac
# shellcheck disable=SC2086  # word splitting of the flags is wanted
"$cc" $cflags -o "$work/use" "$source/tests/install/use_libraries.c" $flags \
  -Wl,-rpath,"$prefix/lib" || fail "a C program does not build against the installed libraries"
"$work/use" >/dev/null || fail "the C program does not run"

[ "$with_quill" = ON ] || exit 0

quill=$prefix/bin/quill
# Nothing in the dynamic sections points into the build's FFmpeg (or any
# other absolute folder); the loader takes FFmpeg from the prefix.
for f in "$quill" "$prefix"/lib/quill/*; do
  paths=$(readelf -d "$f" | grep -E 'R(UN)?PATH' || true)
  [ -n "$paths" ] || [ "$f" != "$quill" ] || fail "quill has no run path"
  echo "$paths" | grep -q "$ffmpeg_libdir" && fail "$f refers to $ffmpeg_libdir"
  echo "$paths" | grep -q '\[/' && fail "$f has an absolute run path: $paths"
done
ldd "$quill" | grep -E 'lib(av|sw)' | grep -v "$prefix/" && fail "FFmpeg loaded from outside the prefix"
[ "$("$quill" --version)" = "quill $version" ] || fail "quill --version"

# Two grey 16x16 frames, readable and an output folder writable by anyone.
clip=$work/clip.y4m
{ printf 'YUV4MPEG2 W16 H16 F25:1 C420\n'
  for f in 1 2; do printf 'FRAME\n'; head -c 384 /dev/zero | tr '\0' '\200'; done; } >"$clip"
chmod 644 "$clip"
mkdir "$work/out"
chmod 777 "$work/out"
out=$work/out/clip.264
run="$quill --quiet -o $out $clip"
as_nobody=""
[ "$(id -u)" = 0 ] && as_nobody="setpriv --reuid=65534 --regid=65534 --clear-groups"
# Hide the build's FFmpeg behind an empty folder where the system lets us.
hide="mount -t tmpfs none '$ffmpeg_libdir' &&"
if [ "$(id -u)" = 0 ] && unshare -m true 2>/dev/null; then
  unshare -m sh -c "$hide exec $as_nobody env -i ASAN_OPTIONS=detect_leaks=0 $run" ||
    fail "the installed quill does not run as an unprivileged user"
elif unshare -r -m true 2>/dev/null; then
  unshare -r -m sh -c "$hide exec env -i ASAN_OPTIONS=detect_leaks=0 $run" ||
    fail "the installed quill does not run without the build's FFmpeg"
else
  $as_nobody env -i ASAN_OPTIONS=detect_leaks=0 $run || fail "the installed quill does not run"
fi
[ "$(head -c 5 "$out" | od -An -tx1 | tr -d ' ')" = "0000000167" ] ||
  fail "quill wrote no H.264 stream"
echo "installed tree in order"
