#!/usr/bin/env bash
# Installs the build tree into a temporary prefix and uses it as a user would:
# the files where they belong (SONAME, pkg-config, CMake package, man page,
# plugin, module); the examples built there with pkg-config and with
# find_package, and run; a C99 program on the header with -Wall -Werror; the
# README's quick start, every block of it, run as written; one version
# everywhere. Every denoised video is compared with zel5-tnr: with its
# defaults (every stage) where the C API runs with its own, else with the
# temporal filter alone on the recommended records (--recommended --spatial
# off --motion off).
# Usage: install_test.sh BUILD_DIR SOURCE_DIR WORK_DIR PYTHON
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
work=$3
rm -rf "$work"
mkdir -p "$work/bin"
cd "$work"
# python3 is the interpreter the module was built for.
ln -s "$4" "$work/bin/python3"
export PATH=$work/bin:$PATH
export PREFIX=$work/prefix

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
ok() { echo "ok: $*"; }

cmake --install "$build" --prefix "$PREFIX" > install.log
export PKG_CONFIG_PATH=$PREFIX/lib/pkgconfig
export LD_LIBRARY_PATH=$PREFIX/lib
version=$(pkg-config --modversion zel5)

# --- the installed files ----------------------------------------------------
[[ $(readelf -d "$PREFIX/lib/libzel5_cm.so.$version" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p') == \
  "libzel5_cm.so.${version%%.*}" ]] || fail "the library's SONAME is not libzel5_cm.so.${version%%.*}"
for f in include/zel5/zel5.h include/zel5/zel5_tnr.h include/zel5/zel5_version.h lib/libzel5_cm.so \
  lib/cmake/zel5/zel5Config.cmake bin/zel5-tnr share/man/man1/zel5-tnr.1 share/doc/zel5/LICENSE; do
  [[ -e $PREFIX/$f ]] || fail "$f was not installed"
done
grep -q -- '--scaled' "$PREFIX/share/man/man1/zel5-tnr.1" || fail "the man page lacks the program's options"
ok "files, SONAME libzel5_cm.so.${version%%.*}, man page"

# --- one version ------------------------------------------------------------
[[ $("$PREFIX/bin/zel5-tnr" --version) == "zel5-tnr $version (libzel5_cm $version)" ]] ||
  fail "zel5-tnr --version: $("$PREFIX/bin/zel5-tnr" --version), pkg-config: $version"
ok "version $version in pkg-config and zel5-tnr"

"$PREFIX/bin/zel5-tnr" generate --size 176x96 --frames 8 --motion static --noisy in.y4m -q
"$PREFIX/bin/zel5-tnr" generate --size 1280x720 --frames 3 --motion static --noisy in720.y4m -q
"$PREFIX/bin/zel5-tnr" in.y4m expected.y4m --recommended --spatial off --motion off -q
"$PREFIX/bin/zel5-tnr" in720.y4m expected720.nv12 --recommended --spatial off --motion off -q
"$PREFIX/bin/zel5-tnr" in.y4m expected-stages.y4m -q
"$PREFIX/bin/zel5-tnr" in720.y4m expected720-stages.nv12 -q
"$PREFIX/bin/zel5-tnr" in720.y4m expected720-recommended-stages.nv12 --recommended -q
# The clip as raw NV12 frames, for the programs that read those.
python3 - in720.y4m in.nv12 <<'PY'
import sys
header, body = open(sys.argv[1], "rb").read().split(b"\n", 1)
w, h = 1280, 720
out = open(sys.argv[2], "wb")
while body:
    _, body = body.split(b"\n", 1)
    y, u, v = body[:w * h], body[w * h:w * h * 5 // 4], body[w * h * 5 // 4:w * h * 3 // 2]
    body = body[w * h * 3 // 2:]
    out.write(y + bytes(b for pair in zip(u, v) for b in pair))
PY
frames() { tail -n +2 "$1"; }
same_y4m() { cmp -s <(frames "$1") <(frames "$2"); }

# --- the examples, with pkg-config and with find_package -------------------
# shellcheck disable=SC2046 # pkg-config's flags are words
cc -std=c99 -Wall -Werror -pedantic "$source/examples/denoise.c" -o denoise-pc $(pkg-config --cflags --libs zel5)
./denoise-pc in.y4m out-pc.y4m 2> /dev/null
same_y4m out-pc.y4m expected-stages.y4m || fail "the C example built with pkg-config differs from zel5-tnr's defaults"
temporal=(preset=recommended spatial=off motion=off)
cmake -S "$source/examples" -B examples -DCMAKE_PREFIX_PATH="$PREFIX" > examples.log
cmake --build examples > examples-build.log
env -u LD_LIBRARY_PATH examples/denoise-c in.y4m out-c.y4m "${temporal[@]}" 2> /dev/null
examples/denoise-cpp in.y4m out-cpp.y4m scaled.y4m 88x48 "${temporal[@]}" 2> /dev/null
same_y4m out-c.y4m expected.y4m || fail "the C example built with CMake differs from zel5-tnr --recommended"
same_y4m out-cpp.y4m expected.y4m || fail "the C++ example differs from zel5-tnr --recommended"
[[ $(head -1 scaled.y4m) == "YUV4MPEG2 W88 H48"* && $(stat -c %s scaled.y4m) -gt $((8 * 88 * 48 * 3 / 2)) ]] ||
  fail "the C++ example's scaled video is not 8 frames of 88x48"
"$PREFIX/bin/zel5-tnr" in.y4m cli.y4m --recommended --spatial off --motion off --scaled 88x48 cli-scaled.y4m -q
cmp -s <(frames scaled.y4m) <(frames cli-scaled.y4m) || fail "the scaled videos of the C API and zel5-tnr differ"
PYTHONPATH=$PREFIX/lib/python3/dist-packages python3 "$source/examples/denoise.py" 1280 720 < in.nv12 > out-py.nv12
cmp -s out-py.nv12 expected720-recommended-stages.nv12 ||
  fail "the Python example differs from zel5-tnr --recommended (with its stages)"
ok "examples: C (pkg-config, -std=c99 -Wall -Werror, every stage; CMake, the temporal filter alone), C++ with the scaled output, Python"

# --- the plugin and the module ---------------------------------------------
export GST_REGISTRY=$work/registry.bin
inspect=$(GST_PLUGIN_PATH=$(pkg-config --variable=gstpluginsdir zel5) gst-inspect-1.0 zel5tnr)
grep -Eq "Version +$version" <<< "$inspect" || fail "the plugin's version is not $version"
grep -Eq "License +MIT" <<< "$inspect" || fail "the plugin's licence is not MIT"
[[ $(PYTHONPATH=$(pkg-config --variable=pythondir zel5) python3 -c 'import zel5; print(zel5.__version__)') == \
  "$version" ]] || fail "zel5.__version__ is not $version"
ok "plugin (version, licence) and module (__version__)"

# --- the README's quick start, block by block -------------------------------
# Each block follows a line "<!-- quickstart: NAME -->": NAME.sh blocks run
# in order, the others are written to NAME first.
mkdir quick
cd quick
cp ../in.y4m ../in.nv12 .
awk '
  /^<!-- quickstart: .* -->$/ { name = $3; next }
  name != "" && /^```/ { if (inside) { close(name); name = ""; inside = 0 } else { inside = 1; printf "" > name }; next }
  inside { print > name }
' "$source/README.md"
for block in quick.c CMakeLists.txt quick.py install.sh build.sh gst.sh python.sh; do
  [[ -s $block ]] || fail "README: no quick-start block $block"
done
sed -i "s|cmake --install build|cmake --install $build|" install.sh
bash -euo pipefail install.sh > /dev/null
bash -euo pipefail build.sh
cmp -s out.nv12 ../expected720-stages.nv12 || fail "README: the C quick start differs from zel5-tnr's defaults"
cmake -S . -B cmake-build -DCMAKE_PREFIX_PATH="$PREFIX" > /dev/null && cmake --build cmake-build > /dev/null
./cmake-build/quick 1280 720 < in.nv12 | cmp -s - ../expected720-stages.nv12 ||
  fail "README: the CMake quick start differs from zel5-tnr's defaults"
bash -euo pipefail gst.sh > gst.out
same_y4m out.y4m ../expected-stages.y4m || fail "README: the GStreamer quick start differs from zel5-tnr's defaults"
bash -euo pipefail python.sh
cmp -s out.nv12 ../expected720-stages.nv12 || fail "README: the Python quick start differs from zel5-tnr's defaults"
ok "README quick start: install, C with pkg-config and CMake, GStreamer, Python"
