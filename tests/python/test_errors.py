"""Bad frames, records and settings raise clear Python exceptions."""

import sys
import threading
import time

import numpy as np
import pytest

import zel5

FRAME = np.zeros((48, 64), dtype=np.uint8)  # a 64x32 NV12 frame
Y = np.zeros((32, 64), dtype=np.uint8)
UV = np.zeros((16, 64), dtype=np.uint8)


@pytest.mark.parametrize("args,error,text", [
    ((FRAME.tolist(),), TypeError, "frame: expected a numpy.ndarray of dtype uint8, got list"),
    ((FRAME.astype(np.float32),), TypeError, "frame: expected dtype uint8, got float32"),
    ((FRAME.astype(np.int8),), TypeError, "got int8"),
    ((FRAME.ravel(),), ValueError, "expected a 2-D NV12 array"),
    ((FRAME[:46],), ValueError, "height + (height + 1) // 2 rows"),
    ((np.zeros((48, 63), dtype=np.uint8),), ValueError, "frame: an odd width (63) makes chroma rows of 64 bytes"),
    ((np.zeros((0, 64), dtype=np.uint8),), ValueError, "at least 2 x 2 pixels, got 64x0"),
    ((np.zeros((3, 1), dtype=np.uint8),), ValueError, "got 1x2"),
    ((Y.astype(np.uint16), UV), TypeError, "y: expected dtype uint8, got uint16"),
    ((Y, UV.astype(np.int32)), TypeError, "uv: expected dtype uint8, got int32"),
    ((Y, UV[:15]), ValueError, "uv: for a luma plane of shape (32, 64) expected the chroma plane as (16, 64) or "
                               "(16, 32, 2), got shape (15, 64)"),
    ((Y, UV.reshape(16, 32, 2)[:, :, :1]), ValueError, "got shape (16, 32, 1)"),
    ((Y[0], UV), ValueError, "y: expected a 2-D luma plane"),
    ((Y, UV[:, :32], UV[:, :31]), ValueError, "v: for a luma plane of shape (32, 64) expected a chroma plane of "
                                              "shape (16, 32), got shape (16, 31)"),
])
def test_bad_frames(args, error, text):
    d = zel5.Denoiser()
    with pytest.raises(error) as caught:
        d.process(*args)
    assert text in str(caught.value)
    assert d.frames_in_sequence == 0


@pytest.mark.parametrize("records,error,text", [
    ({"bc": {"coefs": [1, 2, 3]}}, ValueError, "bc.coefs: unknown key; the fields of zel5_bc_1_0_t are"),
    ({"bc": {"coeffs": [1, 2]}}, ValueError, "bc.coeffs: expected an array of 3 integers, got 2 elements"),
    ({"blend": {"max_recursive_similarity": 40}}, ValueError, "40 is out of range 0 .. 31"),
    ({"ims": {"update_limit": 1.5}}, ValueError, "ims.update_limit: expected an integer, got 1.5"),
    ({"ims": {"update_limit": True}}, ValueError, "expected an integer, got true"),
    ({"bc": {"is_first_frame": 1}}, ValueError, "bc.is_first_frame: is set by the Denoiser"),
    ({"ims": [("update_limit", 1)]}, TypeError, "ims: expected a dict of zel5_ims_1_0_t fields, got list"),
    ({"ims": {1: 2}}, TypeError, "ims: field names are strings"),
    ({"params": "/nonexistent/params.json"}, ValueError, "cannot read parameter file /nonexistent/params.json"),
])
def test_bad_records(records, error, text):
    with pytest.raises(error) as caught:
        zel5.Denoiser(**records)
    assert text in str(caught.value)


@pytest.mark.parametrize("call,error,text", [
    (lambda d: d.process(FRAME, scaled=(1, 8)), ValueError, "scaled: a size from 2 x 2"),
    (lambda d: d.process(FRAME, scaled="64x32"), TypeError, "scaled: expected (width, height), got str"),
    (lambda d: d.process(FRAME, scaled=(True, 8)), TypeError, "two integers"),
    (lambda d: d.process(FRAME, scaled=(31, 8)), ValueError, "scaled: an odd width needs the planes form"),
    (lambda d: d.process_bgr(Y), ValueError, "image: expected a (height, width, 3) array of B,G,R bytes"),
    (lambda d: d.process_rgb(np.zeros((4, 4, 4), np.uint8)), ValueError, "of R,G,B bytes, got shape (4, 4, 4)"),
])
def test_bad_calls(call, error, text):
    d = zel5.Denoiser()
    with pytest.raises(error) as caught:
        call(d)
    assert text in str(caught.value)
    assert d.frames_in_sequence == 0


@pytest.mark.parametrize("settings,error,text", [
    ({"sharpness": 1}, TypeError, "Denoiser() got an unexpected keyword argument 'sharpness'; it takes ims, bc, "
                                  "blend, params, legacy, preset, spatial, spatial_strength, motion, threads"),
    ({"preset": "vivid"}, ValueError, "preset: 'vivid' is not one of auto, stage-defaults, recommended"),
    ({"preset": 1.5}, TypeError, "preset: expected a str or an int, got float"),
    ({"preset": True}, TypeError, "preset: expected a str or an int, got bool"),
    ({"spatial": "yes"}, ValueError, "spatial: 'yes' is not on or off"),
    ({"motion": 1}, ValueError, "motion: '1' is not on or off"),
    ({"motion": None}, TypeError, "motion: expected 'on', 'off' or a bool, got NoneType"),
    ({"spatial_strength": 401}, ValueError, "spatial_strength: '401' is not a per cent 0 .. 400"),
    ({"spatial_strength": "strong"}, ValueError, "spatial_strength: 'strong' is not a per cent 0 .. 400"),
    ({"spatial_strength": False}, TypeError, "spatial_strength: expected a str or an int, got bool"),
    ({"threads": -5}, ValueError, "threads: '-5' is not a worker count 1 .. 256"),
    ({"threads": True}, TypeError, "threads: expected a str or an int, got bool"),
    ({"preset": "recommended", "params": "{params}"}, ValueError, "preset and params exclude each other"),
])
def test_bad_settings(clip, settings, error, text):
    _, params = clip
    settings = {k: (v.format(params=params) if isinstance(v, str) else v) for k, v in settings.items()}
    with pytest.raises(error) as caught:
        zel5.Denoiser(**settings)
    assert text in str(caught.value)


def test_a_closed_denoiser_takes_no_frames():
    with zel5.Denoiser() as d:
        d.process(FRAME)
    with pytest.raises(ValueError, match="the Denoiser is closed"):
        d.process(FRAME)
    d.close()


def test_no_close_while_another_thread_runs_a_frame():
    # With a switch interval of many seconds the main thread runs again only
    # when the worker releases the GIL, inside a frame.
    d = zel5.Denoiser()
    frame = np.zeros((1080 * 3 // 2, 1920), dtype=np.uint8)
    started = threading.Event()
    state = {"tried": False, "frames": 0}

    def run():
        started.set()
        deadline = time.monotonic() + 5.0
        while not state["tried"] and time.monotonic() < deadline:
            d.process(frame)
            state["frames"] += 1

    interval = sys.getswitchinterval()
    sys.setswitchinterval(100.0)
    try:
        t = threading.Thread(target=run)
        t.start()
        started.wait()
        with pytest.raises(RuntimeError, match="the Denoiser is running a frame on another thread"):
            d.close()
    finally:
        state["tried"] = True
        t.join()
        sys.setswitchinterval(interval)
    assert state["frames"] >= 1
    d.close()
    with pytest.raises(ValueError, match="the Denoiser is closed"):
        d.process(frame)


def test_numpy_integers_are_accepted():
    d = zel5.Denoiser(bc={"coeffs": np.array([700, 400, 300], dtype=np.int32), "global_protection": np.int64(1)})
    assert d.params["bc"]["coeffs"] == [700, 400, 300] and d.params["bc"]["global_protection"] == 1


def test_set_params_keeps_the_settings_on_error():
    d = zel5.Denoiser(blend={"max_recursive_similarity": 5})
    with pytest.raises(ValueError):
        d.set_params(ims={"update_limit": 1}, blend={"max_recursive_similarity": -1})
    assert d.params["blend"]["max_recursive_similarity"] == 5 and d.params["ims"]["update_limit"] == 0
    with pytest.raises(ValueError, match="motion: 'sideways' is not on or off"):
        d.set_params(spatial="off", spatial_strength=50, motion="sideways")
    assert (d.spatial, d.spatial_strength, d.motion) == ("on", 100, "on")


def test_one_legacy_denoiser_at_a_time():
    first = zel5.Denoiser(legacy=True)
    with pytest.raises(RuntimeError, match="legacy pipeline exists once per process"):
        zel5.Denoiser(legacy=True)
    del first
    assert zel5.Denoiser(legacy=True).legacy
