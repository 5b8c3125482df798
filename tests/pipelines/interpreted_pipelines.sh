#!/usr/bin/env bash
# Both pipelines, both calling styles, with and without the shipped parameter
# file, each stage beyond the temporal filter and zel5-tnr's defaults: the
# output with the device forms and the output with every kernel interpreted
# from its byte code must be byte-identical.
set -euo pipefail
tool="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
"$tool" generate --size 176x96 --frames 6 --motion pan --speeds 3 --clean clean.y4m --noisy noisy.y4m --seed 7 >/dev/null
# A moving camera for the camera-motion stage (its warps and the grid move).
"$tool" generate --size 384x256 --frames 8 --motion zoompanshake --zoom-rate 0.004 --speeds 3 --noisy moving.y4m \
    --seed 7 >/dev/null
input=noisy.y4m
run() { # name, extra options...
    local name="$1"; shift
    "$tool" -q "$@" "$input" "$name-device.y4m" >/dev/null
    ZEL5_DEVICE_INTERPRET=1 "$tool" -q "$@" "$input" "$name-interp.y4m" >/dev/null
    if ! cmp -s "$name-device.y4m" "$name-interp.y4m"; then
        echo "FAIL: $name differs between device forms and interpreted byte code"
        cmp "$name-device.y4m" "$name-interp.y4m" | head -1 || true
        return 1
    fi
    echo "ok: $name"
}
status=0
run default-host --plain || status=1
run default-surfaces --surfaces || status=1
run default-tuned --plain --recommended || status=1
run default-spatial --recommended --spatial on --motion off || status=1
run legacy --legacy || status=1
run legacy-tuned --legacy --recommended || status=1
input=moving.y4m
run motion-tuned --recommended --motion on --spatial off || status=1
# zel5-tnr's defaults: auto records, the spatial stage and camera motion.
run defaults || status=1
exit $status
