#!/usr/bin/env bash
# Installs the Debian packages that building and running need (only those
# missing), then configures and builds the tree with Ninja.
#   scripts/setup.sh              build and run: the library, zel5-tnr, the
#                                 plugin, the module
#   scripts/setup.sh --with-tests also what the test suites, the benchmarks,
#                                 the sanitizer and fuzz stages and the
#                                 package test need (scripts/test passes it)
# Build directory: build/ at the top of the tree, or $ZEL5_BUILD_DIR.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZEL5_BUILD_DIR:-$root/build}"
[[ $build = /* ]] || build="$root/$build"

packages=(
  cmake ninja-build g++ pkg-config
  libigfxcmrt-dev libva-dev
  libcli11-dev nlohmann-json3-dev libspng-dev libhwy-dev libyuv-dev
  libigc-tools
  # The GStreamer plugin (gst/) and the plugins and tools its pipelines use.
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-plugins-base
  gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-tools
  # The Python module (python/).
  pybind11-dev python3-dev python3-numpy
)
if [[ ${1:-} == --with-tests ]]; then
  packages+=(
    binutils libgtest-dev libgmock-dev libbenchmark-dev python3-pytest
    # The package test (cpack's dpkg-shlibdeps).
    dpkg-dev
    # Robustness: libFuzzer targets (scripts/fuzz) and the memcheck soak (scripts/test).
    clang libclang-rt-14-dev valgrind
  )
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} > 0)); then
  echo "Installing: ${missing[*]}"
  sudo=()
  if [[ $(id -u) -ne 0 ]]; then
    sudo=(sudo)
  fi
  "${sudo[@]}" apt-get update
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

cmake -S "$root" -B "$build" -G Ninja
cmake --build "$build" -j"$(nproc)"
