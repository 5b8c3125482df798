#!/usr/bin/python3
"""Calibration benchmark: zel5-tnr --preset auto against what `zel5-tnr tune
--reference` fits on the same clip, and the gain of dark and bright regions.

Each case is a clean clip, a noisy clip made from it and (optionally) its mask
of moving pixels (Y4M, as `zel5-tnr generate --mask` writes it). For each case
the script runs `zel5-tnr --preset auto` and reports the mean luma PSNR, the
gain in dB of the static dark (clean Y 20-60), mid (60-180) and bright
(180-235) pixels, and the ratios dark/mid and bright/mid. With --tune it also
runs `zel5-tnr tune --reference` (slow), or takes tune's PSNR from a JSON file
of {"NOISY-NAME": psnr} given with --tune-scores.

    /usr/bin/python3 bench/eval/calibration.py --tnr build/tools/zel5-tnr/zel5-tnr \\
        --cases cases.txt [--tune | --tune-scores tune.json] [--jobs 6] > results.md

cases.txt: one case a line, "CLEAN NOISY [MASK]" (paths), '#' comments.

With --make-cases DIR the script first makes the benchmark's own clips with
`zel5-tnr generate` (sensor-like noise of its own) and numpy, and writes
DIR/cases.txt: for each scene "NAME=BACKGROUND.png:TEXTURE.png:SPEED,SPEED" of
--scenes (pictures from --pictures), static camera, 1280x720, 30 frames:
flat sigma 3, 8, 15; signal-dependent sigma^2 = 25 + 0.3 (Y - 16) and
16 + (Y - 16); gain steps sigma 4 -> 12 and 12 -> 5 at frame 30 of 60 (two
noisy versions of the same clean clip spliced); spatially correlated noise
(white noise of sigma 8 blurred 3 x 3 binomially, renormalised); and a camera
pan of 2 pixels a frame at sigma 3 and 8.

    /usr/bin/python3 bench/eval/calibration.py --tnr build/tools/zel5-tnr/zel5-tnr \
        --make-cases /tmp/calib --pictures DIR --scenes "autumn=Autumn.png:Canopee.png:3,18" \
        --tune --jobs 6 > results.md

Only the standard library and numpy are used.
"""
import argparse
import concurrent.futures as cf
import json
import os
import subprocess
import sys
import tempfile

import numpy as np


def read_y4m_luma(path):
    with open(path, "rb") as f:
        header = f.readline().split()
        w = int(next(t for t in header if t.startswith(b"W"))[1:])
        h = int(next(t for t in header if t.startswith(b"H"))[1:])
        data = f.read()
    frame = w * h * 3 // 2
    frames = []
    pos = 0
    while pos < len(data):
        nl = data.index(b"\n", pos)
        start = nl + 1
        frames.append(np.frombuffer(data, np.uint8, w * h, start).reshape(h, w))
        pos = start + frame
    return np.stack(frames)


def write_y4m_like(src, dst, planes):
    """Writes frames (list of (Y, U, V) uint8 arrays) with the header of src."""
    with open(src, "rb") as f:
        header = f.readline()
    with open(dst, "wb") as f:
        f.write(header)
        for y, u, v in planes:
            f.write(b"FRAME\n")
            f.write(y.tobytes())
            f.write(u.tobytes())
            f.write(v.tobytes())


def read_y4m(path):
    """All frames as (Y, U, V) uint8 arrays (4:2:0)."""
    with open(path, "rb") as f:
        header = f.readline().split()
        w = int(next(t for t in header if t.startswith(b"W"))[1:])
        h = int(next(t for t in header if t.startswith(b"H"))[1:])
        data = f.read()
    out, pos, n = [], 0, w * h
    while pos < len(data):
        start = data.index(b"\n", pos) + 1
        y = np.frombuffer(data, np.uint8, n, start).reshape(h, w)
        u = np.frombuffer(data, np.uint8, n // 4, start + n).reshape(h // 2, w // 2)
        v = np.frombuffer(data, np.uint8, n // 4, start + n + n // 4).reshape(h // 2, w // 2)
        out.append((y, u, v))
        pos = start + n * 3 // 2
    return out


def correlated_noise(clean_path, out_path, sigma, chroma=0.6, seed=7):
    """Clean clip plus white noise blurred by a 3 x 3 binomial filter and renormalised to sigma."""
    rng = np.random.default_rng(seed)
    k = np.array([1.0, 2.0, 1.0]) / 4.0
    gain = 1.0 / np.sqrt(np.sum(np.outer(k, k) ** 2))

    def field(shape):
        n = rng.standard_normal(shape)
        p = np.pad(n, 1, mode="reflect")
        n = (p[:-2, 1:-1] + 2 * p[1:-1, 1:-1] + p[2:, 1:-1]) / 4.0
        p = np.pad(n, 1, mode="reflect")
        return (p[1:-1, :-2] + 2 * p[1:-1, 1:-1] + p[1:-1, 2:]) / 4.0 * gain

    frames = []
    for y, u, v in read_y4m(clean_path):
        add = lambda p, s: np.clip(np.rint(p + s * field(p.shape)), 0, 255).astype(np.uint8)
        frames.append((add(y.astype(float), sigma), add(u.astype(float), chroma * sigma),
                       add(v.astype(float), chroma * sigma)))
    write_y4m_like(clean_path, out_path, frames)


def make_cases(tnr, work, pictures, scenes):
    """Generates the benchmark's clips; returns the case lines."""
    os.makedirs(work, exist_ok=True)
    lines = []

    def generate(name, bg, tex, speeds, frames, motion, noise, seed):
        base = os.path.join(work, f"{name}_{motion}_{frames}")
        clean, mask = base + "_clean.y4m", base + "_mask.y4m"
        noisy = f"{base}_{noise[0]:g}+{noise[1]:g}.y4m"
        if not os.path.exists(noisy):
            subprocess.run([tnr, "generate", "--size", "1280x720", "--frames", str(frames), "--motion", motion,
                            "--pan-speed", "2", "--background", os.path.join(pictures, bg), "--texture",
                            os.path.join(pictures, tex), "--speeds", *speeds, "--noise", str(noise[0]),
                            str(noise[1]), "--seed", str(seed), "--quiet", "--clean", clean, "--noisy", noisy,
                            "--mask", mask], check=True)
        return clean, noisy, mask

    for k, entry in enumerate(scenes):
        name, rest = entry.split("=")
        bg, tex, speeds = rest.split(":")
        speeds = speeds.split(",")
        seed = 31 + k
        for noise in ((9, 0), (64, 0), (225, 0), (25, 0.3), (16, 1)):
            lines.append(generate(name, bg, tex, speeds, 30, "static", noise, seed))
        for a, b in (((16, 0), (144, 0)), ((144, 0), (25, 0))):
            clean, na, mask = generate(name, bg, tex, speeds, 60, "static", a, seed)
            _, nb, _ = generate(name, bg, tex, speeds, 60, "static", b, seed)
            step = os.path.join(work, f"{name}_static_60_step{a[0]}to{b[0]}.y4m")
            if not os.path.exists(step):
                fa, fb = read_y4m(na), read_y4m(nb)
                write_y4m_like(na, step, fa[:30] + fb[30:])
            lines.append((clean, step, mask))
        clean, _, mask = lines[-7]
        corr = os.path.join(work, f"{name}_static_30_corr8.y4m")
        if not os.path.exists(corr):
            correlated_noise(clean, corr, 8.0, seed=seed)
        lines.append((clean, corr, mask))
        for noise in ((9, 0), (64, 0)):
            lines.append(generate(name, bg, tex, speeds, 30, "pan", noise, seed))
    path = os.path.join(work, "cases.txt")
    with open(path, "w") as f:
        for line in lines:
            f.write(" ".join(line) + "\n")
    return path


def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b) ** 2)
    return 99.0 if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)


def region_gain(noisy, out, clean, mask, lo, hi):
    """Mean over frames 1.. of the PSNR gain on static pixels whose clean luma is in [lo, hi)."""
    gains = []
    for i in range(1, clean.shape[0]):
        sel = (clean[i] >= lo) & (clean[i] < hi)
        if mask is not None:
            sel &= mask[i] < 64
        if sel.sum() < 1000:
            return None
        gains.append(psnr(out[i][sel], clean[i][sel]) - psnr(noisy[i][sel], clean[i][sel]))
    return float(np.mean(gains))


def run_case(tnr, case, tune, tune_scores, threads):
    clean_path, noisy_path = case[0], case[1]
    mask_path = case[2] if len(case) > 2 else None
    with tempfile.TemporaryDirectory() as tmp:
        out_path = os.path.join(tmp, "out.y4m")
        run = subprocess.run([tnr, "--preset", "auto", "--threads", str(threads), "--quiet", noisy_path, out_path],
                             capture_output=True, text=True)
        if run.returncode != 0:
            return {"case": noisy_path, "error": run.stderr.strip()}
        summary = subprocess.run([tnr, "--preset", "auto", "--threads", str(threads), "--frames", "1000",
                                  noisy_path], capture_output=True, text=True).stderr
        clean, noisy, out = read_y4m_luma(clean_path), read_y4m_luma(noisy_path), read_y4m_luma(out_path)
        mask = read_y4m_luma(mask_path) if mask_path else None
        n = min(len(clean), len(noisy), len(out))
        clean, noisy, out = clean[:n], noisy[:n], out[:n]
        mask = mask[:n] if mask is not None else None
        r = {"case": os.path.basename(noisy_path),
             "input": float(np.mean([psnr(noisy[i], clean[i]) for i in range(n)])),
             "auto": float(np.mean([psnr(out[i], clean[i]) for i in range(n)]))}
        r["gain"] = {name: region_gain(noisy, out, clean, mask, lo, hi)
                     for name, lo, hi in (("dark", 20, 60), ("mid", 60, 180), ("bright", 180, 236))}
        r["noise"] = next((line.split("estimated noise: ")[1] for line in summary.splitlines()
                           if "estimated noise: " in line), "")
        if tune:
            tuned = os.path.join(tmp, "tuned.json")
            subprocess.run([tnr, "tune", "--threads", str(threads), "--quiet", "--reference", clean_path, "-o", tuned,
                            noisy_path], capture_output=True, text=True)
            tuned_out = os.path.join(tmp, "tuned.y4m")
            subprocess.run([tnr, "--params", tuned, "--threads", str(threads), "--quiet", noisy_path, tuned_out],
                           capture_output=True, text=True)
            t = read_y4m_luma(tuned_out)[:n]
            r["tune"] = float(np.mean([psnr(t[i], clean[i]) for i in range(n)]))
            r["tune_gain"] = {name: region_gain(noisy, t, clean, mask, lo, hi)
                              for name, lo, hi in (("dark", 20, 60), ("mid", 60, 180), ("bright", 180, 236))}
        elif tune_scores and r["case"] in tune_scores:
            r["tune"] = tune_scores[r["case"]]
    return r


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--tnr", required=True)
    ap.add_argument("--cases", default="")
    ap.add_argument("--make-cases", default="", help="directory for the benchmark's own clips (see above)")
    ap.add_argument("--pictures", default="", help="folder of the PNG pictures --scenes names")
    ap.add_argument("--scenes", default="", help='"NAME=BACKGROUND.png:TEXTURE.png:S1,S2;..."')
    ap.add_argument("--tune", action="store_true")
    ap.add_argument("--tune-scores", default="")
    ap.add_argument("--jobs", type=int, default=6)
    ap.add_argument("--threads", type=int, default=2)
    ap.add_argument("--json", default="")
    a = ap.parse_args()
    if a.make_cases:
        a.cases = make_cases(a.tnr, a.make_cases, a.pictures, [x for x in a.scenes.split(";") if x])
    cases = [line.split() for line in open(a.cases) if line.strip() and not line.startswith("#")]
    scores = json.load(open(a.tune_scores)) if a.tune_scores else {}
    with cf.ThreadPoolExecutor(a.jobs) as pool:
        results = list(pool.map(lambda c: run_case(a.tnr, c, a.tune, scores, a.threads), cases))
    print("| clip | input | auto | tune | auto - tune | gain dark / mid / bright | ratio dark, bright | estimated noise |")
    print("|---|---|---|---|---|---|---|---|")
    fmt = lambda v: "n/a" if v is None else f"{v:.2f}"
    for r in results:
        if "error" in r:
            print(f"| {r['case']} | error: {r['error']} |")
            continue
        g = r["gain"]
        ratio = [None if g[k] is None or not g["mid"] else g[k] / g["mid"] for k in ("dark", "bright")]
        tune = r.get("tune")
        print(f"| {r['case']} | {r['input']:.2f} | {r['auto']:.2f} | {fmt(tune)} | "
              f"{fmt(None if tune is None else r['auto'] - tune)} | {fmt(g['dark'])} / {fmt(g['mid'])} / "
              f"{fmt(g['bright'])} | {fmt(ratio[0])}, {fmt(ratio[1])} | {r['noise']} |")
    if a.json:
        with open(a.json, "w") as f:
            json.dump(results, f, indent=1)


if __name__ == "__main__":
    sys.exit(main())
