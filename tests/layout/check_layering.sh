#!/usr/bin/env bash
# Holds every folder to the includes its layer may use: what a folder's
# sources include from the project (quoted includes written from the tree
# top) must start with one of the folder's allowed prefixes. A header of the
# includer's own folder, included by its bare name, is always allowed.
# Usage: check_layering.sh <tree top>
set -euo pipefail
cd "$1"

status=0
# folder | allowed include prefixes
rules=(
  # The kernels see the execution model only: no host code, no device (Highway
  # is included with quotes, as its per-target re-inclusion needs).
  "kernels|kernels/ visa/ hwy/ zel5/zel5_export.h"
  # The vISA toolchain knows the kernel interface table and nothing else.
  "visa|visa/ kernels/KernelInterface.h"
  # The CPU device implements the runtime interfaces over the kernels.
  "cpudevice|cpudevice/ kernels/ visa/"
  # The host library: only the runtime instance creates the device.
  "src|src/ zel5/ kernels/container/IsaCode.h"
  "src/runtime|src/ zel5/ kernels/container/IsaCode.h cpudevice/CpuDevice.h"
  # The C interface of zel5.h over the front-end core.
  "src/capi|src/ zel5/ integration/"
  # The front-end core over the library's classes.
  "integration|integration/ src/ zel5/"
  # Front ends: public headers and the shared core only.
  "tools/zel5-tnr|integration/ zel5/"
  "gst|integration/ zel5/"
  "python|integration/ zel5/"
)

check() { # folder, allowed prefixes...
  local folder="$1"; shift
  local line file include ok prefix
  while IFS= read -r line; do
    file="${line%%:*}"
    include="$(sed -E 's/.*#include "([^"]+)".*/\1/' <<<"${line#*:}")"
    [[ $include == */* ]] || continue
    # A more specific rule holds a sub-folder that has one.
    for sub in "${rules[@]}"; do
      local subfolder="${sub%%|*}"
      if [[ $subfolder != "$folder" && $subfolder == "$folder"/* && $file == "$subfolder"/* ]]; then
        continue 2
      fi
    done
    ok=0
    for prefix in "$@"; do
      [[ $include == "$prefix"* ]] && ok=1
    done
    if ((ok == 0)); then
      echo "$file includes \"$include\", which $folder/ may not use (allowed: $*)"
      status=1
    fi
  done < <(git grep -n -E '^\s*#\s*include\s*"' -- "$folder" || true)
}

for rule in "${rules[@]}"; do
  # shellcheck disable=SC2086
  check "${rule%%|*}" ${rule#*|}
done
((status == 0)) && echo "every folder includes only what its layer may use"
exit $status
