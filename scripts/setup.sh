#!/usr/bin/env bash
# Installs the Debian packages the build needs (only those missing), then
# configures and builds the tree with Ninja.
# Build directory: build/ at the top of the tree, or $ZEL5_BUILD_DIR.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZEL5_BUILD_DIR:-$root/build}"
[[ $build = /* ]] || build="$root/$build"

packages=(
  cmake ninja-build g++ pkg-config binutils
  libigfxcmrt-dev libva-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev nlohmann-json3-dev libspng-dev libhwy-dev
  libigc-tools
  # Robustness: libFuzzer targets (scripts/fuzz) and the memcheck soak (scripts/test).
  clang libclang-rt-14-dev valgrind
  # Integration: the GStreamer plugin (gst/) with its tests, the Python bindings (python/).
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-plugins-base
  gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-tools
  pybind11-dev python3-dev python3-numpy python3-pytest
)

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
