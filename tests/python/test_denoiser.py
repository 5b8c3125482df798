"""The zel5 Denoiser against zel5-tnr on the same clip and settings, for
every way of handing frames over; its stages and switches, maps, records,
threads and GIL."""

import ast
import os
import pathlib
import re
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import zel5
from conftest import CLI_DEFAULTS, CLI_TEMPORAL, HEIGHT, PARAMS, TEMPORAL, WIDTH, read_nv12, read_y4m


def as_planes(d, frame):
    h = frame.shape[0] * 2 // 3
    y, uv = d.process(frame[:h], frame[h:].reshape(h // 2, -1, 2))
    assert uv.shape == (h // 2, frame.shape[1] // 2, 2)
    return np.vstack([y, uv.reshape(h // 2, -1)])


def as_strided_frame(d, frame):
    # Rows 192 bytes apart, the chroma rows right after the luma rows.
    wide = np.full((frame.shape[0], 192), 0xAB, dtype=np.uint8)
    wide[:, :frame.shape[1]] = frame
    return d.process(wide[:, :frame.shape[1]])


def as_strided_planes(d, frame):
    # Two planes of different row strides, in arrays of their own.
    h, w = frame.shape[0] * 2 // 3, frame.shape[1]
    y = np.zeros((h, 200), dtype=np.uint8)
    uv = np.zeros((h // 2, 184), dtype=np.uint8)
    y[:, :w], uv[:, :w] = frame[:h], frame[h:]
    y_out, uv_out = d.process(y[:, :w], uv[:, :w])
    return np.vstack([y_out, uv_out])


FORMS = {
    "frame": lambda d, f: d.process(f),
    "planes": as_planes,
    "strided-frame": as_strided_frame,
    "strided-planes": as_strided_planes,
}


@pytest.mark.parametrize("pipeline,form", [("default", f) for f in FORMS] + [("legacy", "frame")])
def test_frames_match_zel5_tnr(clip, cli_output, pipeline, form):
    video, params = clip
    frames = read_y4m(video)
    # The legacy pipeline runs the temporal filter alone whatever the stages say.
    stages = {} if pipeline == "legacy" else {"spatial": "off", "motion": "off"}
    d = zel5.Denoiser(params=str(params), legacy=pipeline == "legacy", **stages)
    out = [FORMS[form](d, f) for f in frames]
    expected = cli_output[pipeline]
    assert len(out) == len(expected)
    for i, (got, want) in enumerate(zip(out, expected)):
        assert np.array_equal(got, want), f"frame {i} differs"
    assert np.array_equal(out[0], frames[0]), "the first frame of a sequence comes back unchanged"
    assert sum(not np.array_equal(o, f) for o, f in zip(out, frames)) >= len(frames) - 2
    assert d.frames_in_sequence == len(frames)


def test_dicts_give_what_the_parameter_file_gives(clip):
    video, params = clip
    frames = read_y4m(video)[:5]
    # A parameter file gives the records in place of a preset: the dicts over
    # the stage defaults; every field given over the auto records gives them too.
    from_file = zel5.Denoiser(params=str(params))
    from_dicts = zel5.Denoiser(preset="stage-defaults", **PARAMS)
    round_trip = zel5.Denoiser(**from_dicts.params)
    assert from_dicts.params == from_file.params == round_trip.params
    assert from_dicts.params["blend"]["max_recursive_similarity"] == 12
    for f in frames:
        a, b, c = from_file.process(f), from_dicts.process(f), round_trip.process(f)
        assert np.array_equal(a, b) and np.array_equal(a, c)


def test_set_params_and_restart(clip):
    video, _ = clip
    frames = read_y4m(video)[:4]
    # A field given over the auto records reaches them from the next frame on.
    plain, changed, temporal = zel5.Denoiser(), zel5.Denoiser(), zel5.Denoiser(**TEMPORAL)
    for f in frames[:2]:
        plain.process(f)
        changed.process(f)
        temporal.process(f)
    changed.set_params(blend={"max_recursive_similarity": 1})
    assert not np.array_equal(plain.process(frames[2]), changed.process(frames[2]))
    plain.restart()
    temporal.restart()
    plain.process(frames[3])
    assert plain.last_result == "primed" and plain.frames_in_sequence == 1
    assert np.array_equal(temporal.process(frames[3]), frames[3])


def test_maps_of_the_last_frame(clip):
    video, _ = clip
    frames = read_y4m(video)
    d = zel5.Denoiser()
    assert d.last_result is None and d.similarity is None
    d.process(frames[0])
    assert d.last_result == "primed"
    assert d.similarity is None and d.alignment_confidence is None and d.recursive_similarity is None
    grid = (2 * -(-HEIGHT // 8), 2 * -(-WIDTH // 8))
    peaks = []
    for f in frames[1:]:
        d.process(f)
        assert d.last_result == "blended"
        maps = d.similarity, d.alignment_confidence, d.recursive_similarity
        assert [m.shape for m in maps] == [grid] * 3
        assert [m.dtype for m in maps] == [np.uint16, np.uint16, np.uint8]
        assert d.similarity.max() <= 4095
        peaks.append(int(d.recursive_similarity.max()))
    # A still scene agrees with its reference: the recursion counts up.
    assert peaks[-1] > peaks[0]
    assert zel5.Denoiser(legacy=True).similarity is None


def test_two_denoisers_on_two_threads(clip):
    video, _ = clip
    clips = [read_y4m(video), read_y4m(video)[::-1]]
    alone = [zel5.Denoiser(bc={"global_protection": i}) for i in range(2)]
    expected = [[alone[i].process(f) for f in clips[i]] for i in range(2)]
    results = [None, None]

    def run(i):
        d = zel5.Denoiser(bc={"global_protection": i})
        results[i] = [d.process(f) for f in clips[i]]

    threads = [threading.Thread(target=run, args=(i,)) for i in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for i in range(2):
        assert all(np.array_equal(a, b) for a, b in zip(results[i], expected[i]))


def test_gil_is_released_while_a_frame_runs():
    # With a switch interval of many seconds a thread gives the GIL up only
    # when it waits or calls code that releases it. The worker runs frames
    # until the main thread has looked (or for some seconds): the main thread
    # can look while frames still run only if process() released the GIL.
    # However late the main thread wakes, it finds the worker still busy.
    d = zel5.Denoiser()
    frame = np.zeros((1080 * 3 // 2, 1920), dtype=np.uint8)
    started = threading.Event()
    state = {"looked": False, "done": False}

    def run():
        started.set()
        deadline = time.monotonic() + 5.0
        while not state["looked"] and time.monotonic() < deadline:
            d.process(frame)
        state["done"] = True

    interval = sys.getswitchinterval()
    sys.setswitchinterval(100.0)
    try:
        t = threading.Thread(target=run)
        t.start()
        started.wait()
        seen_running = not state["done"]
        state["looked"] = True
        t.join()
    finally:
        sys.setswitchinterval(interval)
    assert seen_running
    assert state["done"]


def test_preset_gives_what_zel5_tnr_recommended_gives(cli, clip, tmp_path):
    video, _ = clip
    out = tmp_path / "recommended.nv12"
    subprocess.run([cli, str(video), str(out), "--recommended", "-q", *CLI_TEMPORAL], check=True,
                   stdout=subprocess.DEVNULL)
    expected = read_nv12(out, WIDTH, HEIGHT)
    d = zel5.Denoiser(preset="recommended", spatial="off", motion="off", blend={"max_recursive_similarity": 25})
    assert d.preset == "recommended" and d.params["bc"]["tune_sensitivity"] == 29
    for i, f in enumerate(read_y4m(video)):
        assert np.array_equal(d.process(f), expected[i]), f"frame {i} differs"


def test_defaults_run_the_stages_as_zel5_tnr_does(cli, clip, pan_clip, tmp_path):
    video, _ = clip
    out = tmp_path / "defaults.nv12"
    subprocess.run([cli, str(video), str(out), "-q", *CLI_DEFAULTS], check=True, stdout=subprocess.DEVNULL)
    d = zel5.Denoiser()
    assert (d.preset, d.spatial, d.spatial_strength, d.motion) == ("auto", "on", 100, "on")
    for name, (frames, expected) in {"still": (read_y4m(video), read_nv12(out, WIDTH, HEIGHT)),
                                     "pan": pan_clip}.items():
        d, temporal, fixed_camera = zel5.Denoiser(), zel5.Denoiser(**TEMPORAL), zel5.Denoiser(motion="off")
        for i, f in enumerate(frames):
            got = d.process(f)
            assert np.array_equal(got, expected[i]), f"{name}: frame {i} differs from zel5-tnr's"
            assert not np.array_equal(got, temporal.process(f)), f"{name}: frame {i} is the temporal filter's"
            if name == "pan" and i > 0:
                assert not np.array_equal(got, fixed_camera.process(f)), f"pan: frame {i} ran without motion"


def test_params_under_auto_are_the_fitted_records(clip):
    frames = read_y4m(clip[0])
    d = zel5.Denoiser(blend={"max_recursive_similarity": 7})
    assert d.params["bc"]["tune_sensitivity"] == 67, "the stage default before a frame"
    for f in frames[:4]:
        d.process(f)
    fitted = d.params
    assert fitted["bc"]["tune_sensitivity"] != 67 and fitted["blend"]["max_recursive_similarity"] == 7
    d.set_params(bc={"coeffs": [700, 400, 300]})
    assert d.params["bc"]["coeffs"] == [700, 400, 300]
    assert d.params["bc"]["tune_sensitivity"] == fitted["bc"]["tune_sensitivity"]
    d.set_params(preset="stage-defaults")
    assert d.params == zel5.Denoiser(preset="stage-defaults", blend={"max_recursive_similarity": 7},
                                     bc={"coeffs": [700, 400, 300]}).params


@pytest.mark.parametrize("switch", [{"spatial": "off"}, {"spatial": False}, {"spatial_strength": 0}])
def test_spatial_off_is_the_temporal_filter(clip, switch):
    # The spatial stage writes the output, never the reference: switched off
    # while running, the frames are the temporal filter's from the next one on.
    frames = read_y4m(clip[0])
    given = zel5.Denoiser(preset="stage-defaults", motion="off", **switch)
    switched = zel5.Denoiser(preset="stage-defaults", motion="off")
    temporal = zel5.Denoiser(**TEMPORAL)
    same = []
    for i, f in enumerate(frames):
        if i == 4:
            switched.set_params(**switch)
        want = temporal.process(f)
        assert np.array_equal(given.process(f), want), f"frame {i}"
        same.append(np.array_equal(switched.process(f), want))
    assert same == [i >= 4 for i in range(len(frames))]


def test_motion_off_takes_effect_on_the_next_frame(pan_clip):
    frames, _ = pan_clip
    switched, running = zel5.Denoiser(motion=True), zel5.Denoiser()
    same = []
    for i, f in enumerate(frames):
        if i == 3:
            switched.set_params(motion=False)
        same.append(np.array_equal(switched.process(f), running.process(f)))
    assert switched.motion == "off"
    assert same[:4] == [True, True, True, False]


def padded(y, uv):
    """Odd-sized NV12 planes grown to even sizes by repeating the last luma column and row."""
    h, w = y.shape
    return np.pad(y, ((0, h % 2), (0, w % 2)), mode="edge"), uv


def test_odd_sizes_are_the_padded_run_cropped(clip):
    video, _ = clip
    frames = read_y4m(video)
    odd, even = zel5.Denoiser(preset="recommended"), zel5.Denoiser(preset="recommended")
    changed = 0
    for f in frames:
        # 173 x 99 of the clip: 50 chroma rows of 87 pairs.
        y = np.ascontiguousarray(f[:99, :173])
        uv = np.ascontiguousarray(f[HEIGHT:HEIGHT + 50, :174])
        got_y, got_uv = odd.process(y, uv)
        want_y, want_uv = even.process(*padded(y, uv))
        assert got_y.shape == (99, 173) and got_uv.shape == (50, 174)
        assert np.array_equal(got_y, want_y[:99, :173]) and np.array_equal(got_uv, want_uv)
        changed += not np.array_equal(got_y, y)
    assert changed >= len(frames) - 2


def to_i420(frame):
    h = frame.shape[0] * 2 // 3
    uv = frame[h:].reshape(h // 2, -1, 2)
    return frame[:h], np.ascontiguousarray(uv[:, :, 0]), np.ascontiguousarray(uv[:, :, 1])


def test_i420_planes_are_the_nv12_frame(clip):
    video, _ = clip
    nv12, i420 = zel5.Denoiser(), zel5.Denoiser()
    for f in read_y4m(video)[:5]:
        y, u, v = i420.process(*to_i420(f))
        want = to_i420(nv12.process(f))
        assert all(np.array_equal(a, b) for a, b in zip((y, u, v), want))


def test_bgr_and_rgb_images(clip):
    video, _ = clip
    rng = np.random.default_rng(5)
    scene = np.zeros((61, 95, 3), np.uint8)
    scene[..., 0] = np.linspace(40, 200, 95, dtype=np.uint8)
    scene[..., 1], scene[..., 2] = 120, np.linspace(200, 60, 61, dtype=np.uint8)[:, None]
    bgr, rgb = zel5.Denoiser(preset="recommended"), zel5.Denoiser(preset="recommended")
    errors = []
    for _ in range(8):
        noisy = np.clip(scene + rng.normal(0, 8, scene.shape), 0, 255).astype(np.uint8)
        out = bgr.process_bgr(noisy)
        assert out.shape == noisy.shape and out.dtype == np.uint8
        assert np.array_equal(rgb.process_rgb(noisy[..., ::-1])[..., ::-1], out), "R,G,B is B,G,R reversed"
        errors.append(np.abs(out.astype(int) - scene).mean())
    assert errors[-1] < 0.8 * errors[0], f"the mean error did not fall: {errors}"


def test_scaled_output_in_every_form(clip):
    video, _ = clip
    frames = read_y4m(video)[:4]
    plain, scaled = zel5.Denoiser(), zel5.Denoiser()
    for f in frames:
        out, small = scaled.process(f, scaled=(88, 50))
        assert np.array_equal(out, plain.process(f)) and small.shape == (75, 88)
        assert abs(float(small[:50].mean()) - float(out[:HEIGHT].mean())) < 3
    h = HEIGHT
    (y, uv), (sy, suv) = scaled.process(frames[0][:h], frames[0][h:].reshape(h // 2, -1, 2), scaled=(45, 25))
    assert sy.shape == (25, 45) and suv.shape == (13, 23, 2)
    planes, small = scaled.process(*to_i420(frames[0]), scaled=(45, 25))
    assert [p.shape for p in small] == [(25, 45), (13, 23), (13, 23)]
    image, small = scaled.process_bgr(np.zeros((20, 30, 3), np.uint8), scaled=(16, 10))
    assert small.shape == (10, 16, 3)


def test_context_manager_and_version():
    with zel5.Denoiser() as d:
        assert d.process(np.zeros((48, 64), np.uint8)).shape == (48, 64)
    assert re.fullmatch(r"\d+\.\d+\.\d+", zel5.__version__)


RUN_A_FRAME = """
import logging, sys
import numpy as np
import zel5
{setup}
with zel5.Denoiser(preset="recommended") as d:
    for _ in range(3):
        d.process(np.full((48, 64), 100, np.uint8))
"""


LEFT_OPEN = """
import numpy as np
import zel5
rng = np.random.default_rng(1)
d = zel5.Denoiser()
for _ in range(3):
    d.process(np.clip(100 + rng.normal(0, 5, (48, 64)), 0, 255).astype(np.uint8))
"""


def test_a_denoiser_prints_nothing_and_logs_through_logging():
    quiet = subprocess.run([sys.executable, "-c", RUN_A_FRAME.format(setup="")], capture_output=True)
    assert quiet.returncode == 0, quiet.stderr
    assert quiet.stdout == b"" and quiet.stderr == b""
    setup = "logging.basicConfig(level=logging.DEBUG, stream=sys.stderr, format='%(name)s %(levelname)s %(message)s')"
    logged = subprocess.run([sys.executable, "-c", RUN_A_FRAME.format(setup=setup)], capture_output=True, text=True)
    assert logged.returncode == 0, logged.stderr
    assert logged.stdout == ""
    assert "zel5 INFO no log setting" in logged.stderr
    assert "zel5 INFO No GPU" in logged.stderr
    # A Denoiser left open is closed at exit while its stages' lines still go to logging.
    left_open = subprocess.run([sys.executable, "-c", LEFT_OPEN], capture_output=True)
    assert left_open.returncode == 0, left_open.stderr
    assert left_open.stdout == b"" and left_open.stderr == b""


def test_the_type_stubs_name_what_the_module_has():
    stubs = ast.parse((pathlib.Path(zel5.__file__).parent / "zel5.pyi").read_text()
                      if (pathlib.Path(zel5.__file__).parent / "zel5.pyi").exists()
                      else pathlib.Path(os.environ["ZEL5_STUBS"]).read_text())
    classes = {n.name: n for n in stubs.body if isinstance(n, ast.ClassDef)}
    stubbed = {n.name for n in classes["Denoiser"].body if isinstance(n, ast.FunctionDef)}
    public = {n for n in dir(zel5.Denoiser) if not n.startswith("_")} | {"__init__", "__enter__", "__exit__"}
    assert stubbed == public
    module = {n.name for n in stubs.body if isinstance(n, ast.FunctionDef)} | {"Denoiser"}
    assert module == {n for n in dir(zel5) if not n.startswith("_")}
