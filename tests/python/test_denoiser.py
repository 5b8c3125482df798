"""The zel5 Denoiser against zel5-tnr on the same clip and parameter file,
for every way of handing frames over; its maps, records, threads and GIL."""

import sys
import threading
import time

import numpy as np
import pytest

import zel5
from conftest import HEIGHT, PARAMS, WIDTH, read_y4m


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
    d = zel5.Denoiser(params=str(params), legacy=pipeline == "legacy")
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
    from_file = zel5.Denoiser(params=str(params))
    from_dicts = zel5.Denoiser(**PARAMS)
    round_trip = zel5.Denoiser(**from_dicts.params)
    assert from_dicts.params == from_file.params == round_trip.params
    assert from_dicts.params["blend"]["max_recursive_similarity"] == 12
    for f in frames:
        a, b, c = from_file.process(f), from_dicts.process(f), round_trip.process(f)
        assert np.array_equal(a, b) and np.array_equal(a, c)


def test_set_params_and_restart(clip):
    video, _ = clip
    frames = read_y4m(video)[:4]
    plain, changed = zel5.Denoiser(), zel5.Denoiser()
    for f in frames[:2]:
        plain.process(f)
        changed.process(f)
    changed.set_params(blend={"max_recursive_similarity": 1})
    assert not np.array_equal(plain.process(frames[2]), changed.process(frames[2]))
    plain.restart()
    assert np.array_equal(plain.process(frames[3]), frames[3])
    assert plain.last_result == "primed" and plain.frames_in_sequence == 1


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
