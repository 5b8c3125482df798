"""Fixtures of the zel5 binding tests: a generated clip, a parameter file and
zel5-tnr's output for them (ZEL5_TNR names the program)."""

import json
import os
import subprocess

import numpy as np
import pytest

WIDTH, HEIGHT, FRAMES = 174, 100, 10

# The temporal filter alone, as the entry point runs it: the Denoiser's settings
# and zel5-tnr's options (whatever either defaults to).
TEMPORAL = {"preset": "stage-defaults", "spatial": "off", "motion": "off"}
CLI_TEMPORAL = ["--spatial", "off", "--motion", "off"]
# The Denoiser's defaults, as zel5-tnr's options.
CLI_DEFAULTS = ["--preset", "auto", "--spatial", "on", "--motion", "on"]

PARAMS = {
    "ims": {"update_limit": 32, "update_coeff": 64},
    "bc": {"do_update": 1, "global_protection": 1, "global_protection_lut": [16, 48, 96],
           "global_protection_slopes": [1024, 256]},
    "blend": {"max_recursive_similarity": 12},
}


def read_y4m(path):
    """The frames of an 8-bit 4:2:0 Y4M file as NV12 arrays of (height * 3 / 2, width)."""
    header, body = open(path, "rb").read().split(b"\n", 1)
    fields = {f[:1]: f[1:] for f in header.split()[1:]}
    w, h = int(fields[b"W"]), int(fields[b"H"])
    luma, chroma = w * h, (w // 2) * (h // 2)
    frames = []
    while body:
        _, body = body.split(b"\n", 1)
        planes = np.frombuffer(body[:luma + 2 * chroma], dtype=np.uint8)
        body = body[luma + 2 * chroma:]
        y = planes[:luma].reshape(h, w)
        u = planes[luma:luma + chroma].reshape(h // 2, w // 2)
        v = planes[luma + chroma:].reshape(h // 2, w // 2)
        frames.append(np.vstack([y, np.stack([u, v], axis=-1).reshape(h // 2, w)]))
    return frames


def read_nv12(path, width, height):
    data = np.fromfile(path, dtype=np.uint8)
    return list(data.reshape(-1, height * 3 // 2, width))


@pytest.fixture(scope="session")
def cli():
    path = os.environ.get("ZEL5_TNR")
    if not path:
        pytest.skip("ZEL5_TNR does not name the zel5-tnr program")
    return path


@pytest.fixture(scope="session")
def clip(cli, tmp_path_factory):
    """The noisy clip (a still scene) and the parameter file, as paths."""
    folder = tmp_path_factory.mktemp("clip")
    video = folder / "noisy.y4m"
    params = folder / "params.json"
    subprocess.run([cli, "generate", "--size", f"{WIDTH}x{HEIGHT}", "--frames", str(FRAMES), "--motion",
                    "static", "--noisy", str(video), "-q"], check=True, stdout=subprocess.DEVNULL)
    params.write_text(json.dumps(PARAMS))
    return video, params


@pytest.fixture(scope="session")
def cli_output(cli, clip, tmp_path_factory):
    """zel5-tnr's frames of the clip with the parameter file and the stages off,
    by pipeline ("default" or "legacy")."""
    video, params = clip
    folder = tmp_path_factory.mktemp("cli")
    outputs = {}
    for pipeline, extra in (("default", []), ("legacy", ["--legacy"])):
        out = folder / f"{pipeline}.nv12"
        subprocess.run([cli, str(video), str(out), "--params", str(params), "-q", *CLI_TEMPORAL, *extra],
                       check=True, stdout=subprocess.DEVNULL)
        outputs[pipeline] = read_nv12(out, WIDTH, HEIGHT)
    return outputs


@pytest.fixture(scope="session")
def pan_clip(cli, tmp_path_factory):
    """A noisy pan large enough for the camera-motion stage, and zel5-tnr's
    frames of it with the Denoiser's defaults."""
    folder = tmp_path_factory.mktemp("pan")
    video, out = folder / "pan.y4m", folder / "defaults.nv12"
    subprocess.run([cli, "generate", "--size", "320x192", "--frames", "6", "--motion", "pan", "--noisy", str(video),
                    "-q"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run([cli, str(video), str(out), "-q", *CLI_DEFAULTS], check=True, stdout=subprocess.DEVNULL)
    return read_y4m(video), read_nv12(out, 320, 192)
