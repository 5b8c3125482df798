#!/usr/bin/python3
"""Evaluation of zel5-tnr as its users get it (the full stack: records fitted
to the measured noise, the spatial stage and camera motion) against the
temporal filter alone and the peers of run_eval.py, on sequences of several
kinds: the two sequences of run_eval.py, other photographs, other object
speeds, a pan, a still scene, flat noise of sigma 3, 8 and 15, and
photographs no setting of the stage was chosen on (the held-out rows).

Every zel5-tnr row names each of its settings (--preset or the records,
--spatial, --motion), so that it means the same whatever zel5-tnr's defaults:
  full stack             --preset auto --spatial on --motion on
  auto + motion          --preset auto --spatial off --motion on (the full
                         stack minus the spatial stage: the stage's share)
  temporal, auto         --preset auto --spatial off --motion off (the
                         temporal filter alone with the full stack's records)
  temporal, fitted       the records that fit the noise (the shipped
                         recommended ones for sigma^2 = 25 + 0.3 (Y - 16);
                         for flat noise, records fitted with zel5-tnr tune on
                         another sequence, kept in bench/eval/params/),
                         --spatial off --motion off
  spatial, known noise   the same records, --spatial on --motion off and the
                         sequence's own noise model (--noise-model) in place
                         of the estimate
Every output is scored with zel5-tnr score (luma PSNR, SSIM, objects, trail,
rest, the first frame) and here for the chroma PSNR (U and V together).
Writes results.md and results.json into the work directory's results/spatial/
(the copies shown are in bench/eval/results/spatial/). Not run by the test
suite; speed is measured by bench/compare.

  bench/eval/spatial_eval.py [--jobs 5] [--scenes a,b,...] [--reuse] [--tnr PROGRAM]
"""

import argparse
import json
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path
from types import SimpleNamespace

sys.path.insert(0, str(Path(__file__).resolve().parent))
import run_eval  # noqa: E402  (the wallpapers, the generator and the scorer)

ROOT = Path(__file__).resolve().parents[2]
PARAMS = Path(__file__).resolve().parent / "params"
THREADS = 2  # per process: several run side by side

# name, camera, background, texture, speeds, noise BASE,GAIN, frames, seed, records (None: recommended), held out
SCENES = [
    ("static-forest", "static", "Path", "FallenLeaf", "4,16", "25,0.3", 60, 1, None, False),
    ("panzoom-forest", "panzoom", "Path", "FallenLeaf", "4,16", "25,0.3", 60, 1, None, False),
    ("pan-glow", "pan", "EveningGlow", "BytheWater", "3,10", "25,0.3", 40, 2, None, False),
    ("dusk", "static", "summer_1am", "FallenLeaf", "5,14", "25,0.3", 40, 6, None, False),
    ("still", "static", "EveningGlow", "Path", "0", "25,0.3", 40, 8, None, False),
    ("sigma3", "static", "ColdRipple", "ColorfulCups", "6,12", "9,0", 40, 4, "flat-sigma3.json", False),
    ("sigma8", "static", "BytheWater", "EveningGlow", "1,8,24", "64,0", 40, 3, "flat-sigma8.json", False),
    ("sigma15", "static", "ColorfulCups", "Path", "2,20", "225,0", 40, 5, "flat-sigma15.json", False),
    ("autumn", "static", "Autumn", "Kite", "3,12", "25,0.3", 40, 21, None, True),
    ("elarun-pan", "pan", "Elarun", "OneStandsOut", "6", "25,0.3", 40, 22, None, True),
    ("darkest-hour", "static", "DarkestHour", "FlyingKonqui", "2,9", "25,0.3", 40, 23, None, True),
]
CHROMA = "0.6"
# The zel5-tnr rows (their settings: see the docstring).
FULL = "zel5-tnr full stack"
NO_SPATIAL = "zel5-tnr auto + motion"
TEMPORAL_AUTO = "zel5-tnr temporal, auto"
TEMPORAL = "zel5-tnr temporal, fitted"
KNOWN = "zel5-tnr spatial, known noise"
PAN_SPEED = "2"
ZOOM = "0.003"
# Records for flat noise: fitted on EveningGlow with objects from ColdRipple, 1280x720, 30 frames (no evaluated scene).
TUNE = dict(background="EveningGlow", texture="ColdRipple", speeds="5,14", seed="11", size="1280x720", frames=30)


def log(text):
    print(text, file=sys.stderr, flush=True)


def y4m_frames(path):
    """The frames of a Y4M file one at a time (w, h, bytes), without holding the sequence."""
    with open(path, "rb") as f:
        header = f.readline().decode()
        w = int(header.split(" W")[1].split()[0])
        h = int(header.split(" H")[1].split()[0])
        n = w * h * 3 // 2
        while f.readline():
            data = f.read(n)
            if len(data) < n:
                return
            yield w, h, data


def chroma_psnr(clean, test):
    """Mean over frames of the PSNR of U and V together (frames past the clean sequence's are not scored)."""
    import numpy as np
    values = []
    for (w, h, a), (_, _, b) in zip(y4m_frames(clean), y4m_frames(test)):
        luma = w * h
        d = np.frombuffer(a, np.uint8)[luma:].astype(np.float64) - np.frombuffer(b, np.uint8)[luma:]
        values.append(10 * np.log10(255.0 ** 2 / max(float(np.mean(d * d)), 1e-10)))
    return float(np.mean(values))


def scene_args(scene):
    name, motion, bg, tex, speeds, noise, frames, seed, _, _ = scene
    return SimpleNamespace(size="1920x1080", frames=frames, noise=noise, chroma_noise=CHROMA, pan_speed=PAN_SPEED,
                           zoom_rate=ZOOM, background=bg, texture=tex, speeds=speeds, seed=str(seed))


def flat_params(tnr, work, sigma):
    """Records for flat noise of sigma: the file in bench/eval/params, fitted when missing."""
    path = PARAMS / f"flat-sigma{sigma}.json"
    if path.exists():
        return path
    PARAMS.mkdir(exist_ok=True)
    args = SimpleNamespace(size=TUNE["size"], frames=TUNE["frames"], noise=f"{sigma * sigma},0", chroma_noise=CHROMA,
                           pan_speed=PAN_SPEED, zoom_rate=ZOOM, background=TUNE["background"],
                           texture=TUNE["texture"], speeds=TUNE["speeds"], seed=TUNE["seed"])
    files = run_eval.generate(tnr, work, "static", args)
    run_eval.run([tnr, "tune", "--reference", files["clean"], files["noisy"], "-o", path, "--from-recommended",
                  "--budget", "120", "--threads", str(2 * THREADS), "--quiet"])
    # The description names the scene, not the files of this machine.
    doc = json.loads(path.read_text())
    scores = doc["description"].split(": ", 1)[1]
    doc["description"] = (f"Fitted with zel5-tnr tune --from-recommended (bench/eval/spatial_eval.py) on "
                          f"{TUNE['frames']} frames of a static {TUNE['size']} scene, background {TUNE['background']} "
                          f"with objects cut from {TUNE['texture']} at {TUNE['speeds'].replace(',', ' and ')} px/frame, "
                          f"flat noise of sigma {sigma} (chroma {CHROMA} x), seed {TUNE['seed']}: {scores}. No "
                          "evaluated scene was used.")
    path.write_text(json.dumps(doc, indent=2) + "\n")
    return path


def methods(tnr, records, noise):
    """(name, command) of every method; {in} and {out} are paths."""
    ff = ["ffmpeg", "-loglevel", "error", "-y", "-threads", str(THREADS), "-filter_threads", str(THREADS), "-i", "{in}"]
    tail = ["-pix_fmt", "yuv420p", "-f", "yuv4mpegpipe", "{out}"]
    peers = [("hqdn3d", "hqdn3d=3:2:15:11"), ("atadenoise", "atadenoise=0a=.08:0b=.16:1a=.05:1b=.1:2a=.05:2b=.1"),
             ("fftdnoiz", "fftdnoiz=sigma=6:prev=1:next=1")]
    zel5 = [tnr, "--quiet", "--threads", str(THREADS)]
    fitted = zel5 + (["--params", records] if records else ["--recommended"])
    auto = zel5 + ["--preset", "auto"]
    rows = [(FULL, auto + ["--spatial", "on", "--motion", "on", "{in}", "{out}"]),
            (NO_SPATIAL, auto + ["--spatial", "off", "--motion", "on", "{in}", "{out}"]),
            (TEMPORAL_AUTO, auto + ["--spatial", "off", "--motion", "off", "{in}", "{out}"]),
            (TEMPORAL, fitted + ["--spatial", "off", "--motion", "off", "{in}", "{out}"]),
            (KNOWN, fitted + ["--spatial", "on", "--motion", "off", "--noise-model", f"{noise},{CHROMA}", "{in}",
                              "{out}"])]
    rows += [(f"ffmpeg {n}", ff + ["-vf", g] + tail) for n, g in peers]
    rows.append(("yuvdenoise", ["sh", "-c", "yuvdenoise -t 12,12,12 < {in} > {out}"]))
    rows.append(("y4mdenoise", ["sh", "-c", f"y4mdenoise -p {THREADS} -t 24 -z 16 < {{in}} > {{out}}"]))
    return rows


def run_one(tnr, files, name, cmd, out, reuse):
    """The scored row of one method; a peer that fails (y4mdenoise can run out of memory) gives a row
    without scores that says so, and the others go on."""
    saved = out.with_suffix(".json")
    key = [str(c) for c in cmd]
    if reuse and saved.exists() and json.loads(saved.read_text())["key"] == key and not name.startswith("zel5"):
        return json.loads(saved.read_text())["row"]
    argv = [str(c).replace("{in}", str(files["noisy"])).replace("{out}", str(out)) for c in cmd]
    try:
        if "y4mdenoise" in " ".join(argv):
            with run_eval.one_at_a_time("y4mdenoise"):
                subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)
        else:
            subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)
    except subprocess.CalledProcessError as e:
        if name.startswith("zel5"):
            raise
        out.unlink(missing_ok=True)
        log(f"{name} failed on {files['noisy'].parent.name}: exit status {e.returncode}")
        return dict(method=name, score={}, uv=None, failed=e.returncode)
    row = dict(method=name, score=run_eval.score(tnr, files, out, name), uv=chroma_psnr(files["clean"], out))
    out.unlink()
    saved.write_text(json.dumps(dict(key=key, row=row)))
    return row


def fmt(v, digits=2):
    return "n/a" if v is None else f"{v:.{digits}f}"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--work", default=str(ROOT / "build" / "eval"))
    ap.add_argument("--tnr", default=os.environ.get("ZEL5_TNR", str(ROOT / "build" / "tools/zel5-tnr/zel5-tnr")))
    ap.add_argument("--jobs", type=int, default=5, help="processes side by side (each with two threads)")
    ap.add_argument("--report", action="store_true", help="only write the tables again from the saved results.json")
    ap.add_argument("--scenes", default="", help="only these scenes (names, comma-separated)")
    ap.add_argument("--reuse", action="store_true", help="reuse the peers' saved scores of an earlier run")
    args = ap.parse_args()
    work = Path(args.work).resolve()
    if args.report:
        report(json.loads((work / "results" / "spatial" / "results.json").read_text()), work / "results" / "spatial")
        return
    run_eval.ensure_packages(["ffmpeg", "mjpegtools", "python3-numpy"])
    tnr = Path(args.tnr).resolve()
    scenes = [s for s in SCENES if not args.scenes or s[0] in args.scenes.split(",")]
    jobs = []
    for scene in scenes:
        name, motion, _, _, _, noise, _, _, records, _ = scene
        if records:
            records = flat_params(tnr, work, int(records.split("sigma")[1].split(".")[0]))
        files = run_eval.generate(tnr, work, motion, scene_args(scene))
        for method, cmd in methods(tnr, records, noise):
            stem = method.replace(" ", "_").replace("+", "p").replace(",", "")
            out = files["clean"].parent / f"spatial-eval-{stem}.y4m"
            jobs.append((scene, files, method, cmd, out))
    with ThreadPoolExecutor(args.jobs) as pool:
        rows = list(pool.map(lambda j: (j[0], j[1], run_one(tnr, j[1], j[2], j[3], j[4], args.reuse)), jobs))
    results = {}
    for scene, files, row in rows:
        entry = results.setdefault(scene[0], dict(scene=scene[:8], held_out=scene[9], rows=[]))
        if not entry["rows"]:
            entry["rows"].append(dict(method="noisy input", score=run_eval.score(tnr, files, files["noisy"], "noisy"),
                                      uv=chroma_psnr(files["clean"], files["noisy"])))
        entry["rows"].append(row)
    report(results, work / "results" / "spatial")


def first_frame(row):
    psnr = row["score"].get("psnr") or [None]
    return psnr[0]


def report(results, outdir):
    outdir.mkdir(parents=True, exist_ok=True)
    (outdir / "results.json").write_text(json.dumps(results, indent=1))
    cols = [("mean_psnr", "PSNR Y"), ("mean_ssim", "SSIM Y"), ("psnr_object", "object"), ("psnr_trail", "trail"),
            ("psnr_rest", "rest")]
    lines = ["Sequences of 1920x1080 (noise in luma sigma^2 = BASE + GAIN (Y - 16), chroma 0.6 x). zel5-tnr rows: "
             f"{FULL} = --preset auto --spatial on --motion on; {NO_SPATIAL} = --preset auto --spatial off --motion "
             f"on; {TEMPORAL_AUTO} = --preset auto --spatial off --motion off; {TEMPORAL} = the records that fit "
             "the noise (recommended, or fitted for flat noise on another sequence) --spatial off --motion off; "
             f"{KNOWN} = those records --spatial on --motion off with the sequence's noise model. Chroma: PSNR of U "
             "and V together; frame 0: luma PSNR of the first frame. Best peer: the best of hqdn3d, atadenoise, "
             "fftdnoiz, yuvdenoise and y4mdenoise in each column.", ""]
    summary = ["Full stack against the targets (met: **yes**). Rest: static scenes only, against the temporal filter "
               "alone with the same (auto) records. Spatial: the full stack minus the same without the spatial stage.",
               "",
               "| scene | PSNR Y: full / temporal auto / best peer + 0.5 | SSIM: full / best peer | objects: full / "
               "best peer | trail: full / best peer | rest: full / temporal auto - 0.2 | spatial stage's gain: all, "
               "objects, trail, rest | frame 0: full / noisy / best peer | chroma: full / temporal auto / best peer |",
               "|---|---|---|---|---|---|---|---|---|"]
    for name, entry in results.items():
        _, motion, bg, tex, speeds, noise, frames, seed = entry["scene"]
        lines.append(f"**{name}**{' (held out)' if entry['held_out'] else ''}: {motion} camera, {frames} frames, "
                     f"background {bg}, objects from {tex} at {speeds} px/frame, noise {noise}, seed {seed}")
        lines.append("")
        lines.append("| method | " + " | ".join(c[1] for c in cols) + " | chroma | frame 0 |")
        lines.append("|---|" + "---:|" * (len(cols) + 2))
        by = {}
        for r in entry["rows"]:
            s = r["score"]
            by[r["method"]] = r
            failed = f" (failed: exit status {r['failed']})" if r.get("failed") else ""
            lines.append(f"| {r['method']}{failed} | " +
                         " | ".join(fmt(s.get(k), 4 if k == "mean_ssim" else 2) for k, _ in cols)
                         + f" | {fmt(r['uv'])} | {fmt(first_frame(r))} |")
        lines.append("")
        peers = [r for m, r in by.items() if not m.startswith("zel5") and m != "noisy input" and not r.get("failed")]

        def best(key):
            vals = [p["score"].get(key) for p in peers if p["score"].get(key) is not None]
            return max(vals) if vals else None

        sp, today, nosp = by[FULL], by[TEMPORAL_AUTO], by[NO_SPATIAL]

        def mark(ok):
            return "**yes**" if ok else "no"

        def cell(key, target, digits=2):
            v = sp["score"].get(key)
            if v is None or target is None:
                return "n/a"
            return f"{fmt(v, digits)} / {fmt(target, digits)} {mark(v >= target - 1e-9)}"

        def gain(key):
            a, b = sp["score"].get(key), nosp["score"].get(key)
            return "n/a" if a is None or b is None else f"{a - b:+.2f}"

        psnr_target = best("mean_psnr") + 0.5
        static = motion == "static"
        rest = cell("psnr_rest", today["score"]["psnr_rest"] - 0.2) if static else "(moving camera)"
        summary.append(
            f"| {name}{' (held out)' if entry['held_out'] else ''} | {fmt(sp['score']['mean_psnr'])} / "
            f"{fmt(today['score']['mean_psnr'])} / {fmt(psnr_target)} {mark(sp['score']['mean_psnr'] >= psnr_target)} | "
            f"{cell('mean_ssim', best('mean_ssim'), 4)} | {cell('psnr_object', best('psnr_object'))} | "
            f"{cell('psnr_trail', best('psnr_trail'))} | {rest} | "
            f"{', '.join(gain(k) for k in ('mean_psnr', 'psnr_object', 'psnr_trail', 'psnr_rest'))} | "
            f"{fmt(first_frame(sp))} / {fmt(first_frame(by['noisy input']))} / "
            f"{fmt(max(first_frame(p) for p in peers))} | "
            f"{fmt(sp['uv'])} / {fmt(today['uv'])} / {fmt(max(p['uv'] for p in peers))} |")
    text = "\n".join(summary) + "\n\n" + "\n".join(lines)
    print(text)
    (outdir / "results.md").write_text(text + "\n")
    log(f"written: {outdir / 'results.md'}")


if __name__ == "__main__":
    main()
