#!/usr/bin/env bash
# cpack -G DEB makes the five Debian packages, each with its files where
# Debian's programs look for them (the library in /usr/lib, the plugin in
# GStreamer's plugin folder, the module in python3's dist-packages), and apt
# finds every dependency of `apt-get install ./*.deb` (simulated: the test
# changes nothing on the machine).
# Usage: packages_test.sh BUILD_DIR WORK_DIR GST_PLUGINS_DIR
set -euo pipefail
build=$1
work=$2
pluginsdir=$3
rm -rf "$work"
mkdir -p "$work"
cd "$work"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" > cpack.log || { cat cpack.log; fail "cpack failed"; }
contains() { # PACKAGE PATH
  local listing
  listing=$(dpkg-deb -c "$work"/$1_*.deb)
  grep -q " \./${2#/}\( \|$\)" <<< "$listing" || fail "$1 lacks $2"
}
contains libzel5-cm1 /usr/lib/libzel5_cm.so.1
contains libzel5-dev /usr/include/zel5/zel5.h
contains libzel5-dev /usr/lib/pkgconfig/zel5.pc
contains libzel5-dev /usr/lib/cmake/zel5/zel5Config.cmake
contains zel5-tools /usr/bin/zel5-tnr
contains zel5-tools /usr/share/man/man1/zel5-tnr.1
contains gstreamer1.0-zel5 "$pluginsdir/libgstzel5tnr.so"
module=$(dpkg-deb -c "$work"/python3-zel5_*.deb)
grep -q ' \./usr/lib/python3/dist-packages/zel5\.cpython-.*\.so$' <<< "$module" ||
  fail "python3-zel5 lacks the module in /usr/lib/python3/dist-packages"
for p in gstreamer1.0-zel5 python3-zel5 zel5-tools libzel5-dev; do
  [[ $(dpkg-deb -f "$work"/${p}_*.deb Depends) == *"libzel5-cm1 (= "* ]] || fail "$p does not depend on libzel5-cm1"
done
echo "ok: $(ls "$work"/*.deb | wc -l) packages, their files where Debian looks"
if command -v apt-get > /dev/null; then
  apt-get install --simulate --no-install-recommends "$work"/*.deb > simulate.log 2>&1 ||
    { cat simulate.log; fail "apt-get cannot install the packages"; }
  echo "ok: apt-get install ./*.deb resolves every dependency"
fi
