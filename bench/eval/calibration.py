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
            subprocess.run([tnr, "tune", "--threads", str(threads), "--reference", clean_path, noisy_path,
                            "--out", tuned], capture_output=True, text=True)
            t = subprocess.run([tnr, "--params", tuned, "--threads", str(threads), "--quiet", "--reference",
                                clean_path, "--metrics", os.path.join(tmp, "m.json"), noisy_path],
                               capture_output=True, text=True)
            with open(os.path.join(tmp, "m.json")) as f:
                r["tune"] = json.load(f)["output"]["mean"]["psnr"]
        elif tune_scores and r["case"] in tune_scores:
            r["tune"] = tune_scores[r["case"]]
    return r


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--tnr", required=True)
    ap.add_argument("--cases", required=True)
    ap.add_argument("--tune", action="store_true")
    ap.add_argument("--tune-scores", default="")
    ap.add_argument("--jobs", type=int, default=6)
    ap.add_argument("--threads", type=int, default=2)
    ap.add_argument("--json", default="")
    a = ap.parse_args()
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
