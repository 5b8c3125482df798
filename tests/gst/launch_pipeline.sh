#!/usr/bin/env bash
# Real gst-launch-1.0 pipelines on generated Y4M clips give exactly the frames
# zel5-tnr gives for the same clip and settings:
# - the element's defaults (preset auto, spatial and motion stages on) as
#   zel5-tnr's with the same settings;
# - the Y4M pipeline of the README (176 pixels wide), with a parameter file
#   and the stages off, as the temporal filter of the entry point;
# - a video written to standard output (fdsink fd=1) is a valid Y4M file,
#   the library's own lines nowhere in it, from I420 straight out of y4mdec;
# - two elements on the branches of a tee, the stages off in one and on in the
#   other, each with a sequence of its own on a streaming thread of its own;
# - a clip 174 pixels wide, whose NV12 rows GStreamer pads to 176 bytes, with
#   the default and the legacy pipeline (which runs the temporal filter alone,
#   whatever the stage properties say); these frames are written raw, since
#   y4menc (1.22) writes padded rows as they are for widths that are not a
#   multiple of 8.
# Usage: launch_pipeline.sh GST_LAUNCH ZEL5_TNR WORK_DIR
set -euo pipefail

launch=$1
cli=$2
work=$3
rm -rf "$work"
mkdir -p "$work"
cd "$work"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cat > params.json <<'JSON'
{
  "ims": { "update_limit": 32, "update_coeff": 64 },
  "bc": { "do_update": 1, "coeffs": [770, 451, 374], "tune_sensitivity": 67, "global_protection": 1,
          "global_protection_lut": [16, 48, 96], "global_protection_slopes": [1024, 256] },
  "blend": { "max_recursive_similarity": 12 }
}
JSON

# The frames of a Y4M file: everything after its stream header line.
frames() { tail -n +2 "$1"; }

check_y4m() { # NAME INPUT GST_OUTPUT CLI_OUTPUT
  [[ -s $3 ]] || fail "$1: the pipeline wrote nothing"
  cmp <(frames "$3") <(frames "$4") || fail "$1: the pipeline's frames differ from zel5-tnr's"
  if cmp -s <(frames "$3") <(frames "$2"); then
    fail "$1: the frames came out unfiltered"
  fi
  echo "ok: $1"
}

# Raw NV12 buffers of GStreamer's layout (rows padded to a multiple of 4)
# against zel5-tnr's packed NV12 frames, and against the input clip.
check_padded() { # NAME INPUT_Y4M GST_OUTPUT CLI_OUTPUT
  python3 - "$@" <<'PY'
import sys
name, clip, padded, packed = sys.argv[1:]
header, body = open(clip, "rb").read().split(b"\n", 1)
fields = {f[:1]: f[1:] for f in header.split()[1:]}
w, h = int(fields[b"W"]), int(fields[b"H"])
luma, chroma = w * h, (w // 2) * (h // 2)
unfiltered = []
while body:
    marker, body = body.split(b"\n", 1)
    y, u, v = body[:luma], body[luma:luma + chroma], body[luma + chroma:luma + 2 * chroma]
    body = body[luma + 2 * chroma:]
    unfiltered.append(y + bytes(b for pair in zip(u, v) for b in pair))
stride = (w + 3) // 4 * 4
data = open(padded, "rb").read()
rows = len(data) // stride
if not data or len(data) % stride or rows != len(unfiltered) * (h + h // 2):
    sys.exit(f"FAIL: {name}: {len(data)} bytes are not {len(unfiltered)} {w}x{h} frames of stride {stride}")
frames = b"".join(data[r * stride:r * stride + w] for r in range(rows))
if frames != open(packed, "rb").read():
    sys.exit(f"FAIL: {name}: the pipeline's frames differ from zel5-tnr's")
if frames == b"".join(unfiltered):
    sys.exit(f"FAIL: {name}: the frames came out unfiltered")
print(f"ok: {name}")
PY
}

"$cli" generate --size 176x96 --frames 10 --motion static --noisy in176.y4m -q
"$cli" generate --size 174x100 --frames 10 --motion static --noisy in174.y4m --seed 2 -q
# The temporal filter alone on the command line, whatever its defaults.
temporal="--spatial off --motion off"
# shellcheck disable=SC2086
{
  "$cli" in176.y4m cli176-defaults.y4m --preset auto --spatial on --motion on -q
  "$cli" in176.y4m cli176.y4m --params params.json $temporal -q
  "$cli" in176.y4m cli176-recommended.y4m --recommended $temporal -q
  "$cli" in174.y4m cli174.nv12 --params params.json $temporal -q
  "$cli" in174.y4m cli174-legacy.nv12 --params params.json --legacy $temporal -q
}

decode="y4mdec ! videoconvert ! video/x-raw,format=NV12"
encode="videoconvert ! y4menc"

# shellcheck disable=SC2086 # the pipeline fragments are split into words on purpose
"$launch" -q filesrc location=in176.y4m ! $decode ! zel5tnr ! $encode ! filesink location=gst176-defaults.y4m \
  > defaults.log
check_y4m "the element's defaults" in176.y4m gst176-defaults.y4m cli176-defaults.y4m
if cmp -s <(frames gst176-defaults.y4m) <(frames cli176.y4m); then
  fail "the element's defaults gave the temporal filter's frames"
fi

# shellcheck disable=SC2086
"$launch" -q filesrc location=in176.y4m ! $decode ! zel5tnr params=params.json spatial=off motion=off ! $encode \
  ! filesink location=gst176.y4m > default.log
check_y4m "Y4M pipeline" in176.y4m gst176.y4m cli176.y4m

"$launch" -q filesrc location=in176.y4m ! y4mdec ! zel5tnr preset=recommended spatial=off motion=off ! y4menc \
  ! fdsink fd=1 \
  > stdout176.y4m 2> stdout.err
[[ $(head -c 10 stdout176.y4m) == "YUV4MPEG2 " ]] || fail "standard output: no Y4M header at the start"
[[ ! -s stdout.err ]] || fail "standard output: the pipeline wrote to standard error: $(cat stdout.err)"
check_y4m "standard output, I420" in176.y4m stdout176.y4m cli176-recommended.y4m

# shellcheck disable=SC2086
"$launch" -q filesrc location=in176.y4m ! $decode ! tee name=t \
  t. ! queue ! zel5tnr params=params.json spatial=off motion=off ! $encode ! filesink location=gst176-a.y4m \
  t. ! queue ! zel5tnr ! $encode ! filesink location=gst176-b.y4m > tee.log
check_y4m "tee branch a" in176.y4m gst176-a.y4m cli176.y4m
check_y4m "tee branch b, the defaults" in176.y4m gst176-b.y4m cli176-defaults.y4m

# shellcheck disable=SC2086
"$launch" -q filesrc location=in174.y4m ! $decode ! zel5tnr params=params.json spatial=off motion=off \
  ! filesink location=gst174.nv12 > padded.log
check_padded "padded rows" in174.y4m gst174.nv12 cli174.nv12

# shellcheck disable=SC2086
"$launch" -q filesrc location=in174.y4m ! $decode ! zel5tnr params=params.json legacy=true \
  ! filesink location=gst174-legacy.nv12 > legacy.log
check_padded "padded rows, legacy pipeline" in174.y4m gst174-legacy.nv12 cli174-legacy.nv12
