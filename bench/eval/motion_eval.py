#!/usr/bin/python3
"""Evaluation of the camera-motion stage (zel5-tnr --motion on) on moving cameras.

Per photograph of plasma-workspace-wallpapers (several, so that nothing is
fitted to one picture): a handheld camera (a slow pan with a shake, translation
only), the same content shot static (the handheld path with no pan and no
shake, which keeps its fractional offset and so the same interpolation), a
zoom + pan + shake camera, and a handheld clip with a scene cut to another
photograph half-way. Moving objects at two speeds in every clip. zel5-tnr runs
in four configurations, each naming every setting so that a row means the
same whatever zel5-tnr's defaults:
  motion off / on     --recommended --spatial off --motion off / on (the
                      temporal filter with and without the motion stage)
  full stack          --preset auto --spatial on --motion on (what users get)
  full, motion off    --preset auto --spatial on --motion off
  auto + motion       --preset auto --spatial off --motion on (the full
                      stack without the spatial stage)
  known noise         --recommended --spatial on --motion on --noise-model
                      25,0.3,0.6 (the generator's noise, given: the stages
                      without the noise estimate), and the same with
                      --motion off
and the peers of run_eval.py on the moving clips. Every output is scored with
`zel5-tnr score`; the cut clip's restart frame is read from the motion trace,
and the PSNR of the frame at the cut shows whether anything was blended
across it.

Writes motion.md and motion.json into the results folder. Not run by the
test suite. Runs at most --jobs processes at once, each with --threads device
threads (the peers single-threaded).
"""

import argparse
import concurrent.futures as cf
import json
import os
import re
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import run_eval  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]

PEERS = [
    ("ffmpeg hqdn3d", "hqdn3d=3:2:15:11"),
    ("ffmpeg atadenoise", "atadenoise=0a=.08:0b=.16:1a=.05:1b=.1:2a=.05:2b=.1"),
    ("ffmpeg fftdnoiz", "fftdnoiz=sigma=6:prev=1:next=1"),
]


def generate(tnr, work, name, args, background, motion, extra):
    out = work / f"{name}-{background}-{args.size}-{args.frames}f-s{args.seed}"
    files = {k: out / f"{k}.y4m" for k in ("clean", "noisy", "mask")}
    if all(f.exists() for f in files.values()):
        return files
    out.mkdir(parents=True, exist_ok=True)
    run_eval.run([tnr, "generate", "--size", args.size, "--frames", args.frames, "--motion", motion,
                  "--background", run_eval.wallpaper(work, background),
                  "--texture", run_eval.wallpaper(work, args.texture), "--speeds", args.speeds,
                  "--seed", args.seed, "--quiet", "--clean", files["clean"], "--noisy", files["noisy"],
                  "--mask", files["mask"]] + extra)
    return files


# zel5-tnr's configurations: every setting named.
ZEL5 = {
    "zel5-tnr motion off": ["--recommended", "--spatial", "off", "--motion", "off"],
    "zel5-tnr motion on": ["--recommended", "--spatial", "off", "--motion", "on"],
    "zel5-tnr full stack": ["--preset", "auto", "--spatial", "on", "--motion", "on"],
    "zel5-tnr full, motion off": ["--preset", "auto", "--spatial", "on", "--motion", "off"],
    "zel5-tnr auto + motion": ["--preset", "auto", "--spatial", "off", "--motion", "on"],
    "zel5-tnr known noise": ["--recommended", "--spatial", "on", "--motion", "on", "--noise-model", "25,0.3,0.6"],
    "zel5-tnr known noise, motion off": ["--recommended", "--spatial", "on", "--motion", "off", "--noise-model",
                                         "25,0.3,0.6"],
}


def zel5(tnr, files, settings, threads, dst):
    """Restart frames, re-bases and the final noise estimate (sigma at luma 128, whether it was taken as
    spatially correlated; None without --preset auto) of one run."""
    env = dict(os.environ, TNR_TRACE="motion")
    out = subprocess.run([str(tnr), "--threads", str(threads)] + settings +
                         [str(files["noisy"]), str(dst)], env=env, capture_output=True, text=True, check=True)
    text = out.stdout + out.stderr
    cuts = [int(m.group(1)) for m in re.finditer(r"Motion: frame (\d+) .* cut", text)]
    rebases = len(re.findall(r" rebase", text))
    estimate = re.findall(r"estimated noise: sigma [0-9.]+ @ 32, ([0-9.]+) @ 128.*?(\(spatially correlated\))?;", text)
    sigma = (float(estimate[-1][0]), bool(estimate[-1][1])) if estimate else None
    return cuts, rebases, sigma


def peer(graph, files, dst):
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-threads", "1", "-filter_threads", "1", "-i",
                    str(files["noisy"]), "-vf", graph, "-pix_fmt", "yuv420p", "-f", "yuv4mpegpipe", str(dst)],
                   check=True)


def job(tnr, clip, files, method, threads):
    dst = files["clean"].parent / (method.replace(" ", "_") + ".y4m")
    extra = {}
    if method == "noisy input":
        dst = files["noisy"]
    elif method in ZEL5:
        cuts, rebases, sigma = zel5(tnr, files, ZEL5[method], threads, dst)
        extra = dict(cuts=cuts, rebases=rebases, estimate=sigma)
    else:
        peer(dict(PEERS)[method], files, dst)
    s = run_eval.score(tnr, files, dst, method)
    if method != "noisy input":
        dst.unlink()
    return dict(clip=clip, method=method, score=s, **extra)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--work", default=str(ROOT / "build" / "eval-motion"))
    ap.add_argument("--out", default=str(ROOT / "bench" / "eval" / "results" / "motion"))
    ap.add_argument("--tnr", default=os.environ.get("ZEL5_TNR", str(ROOT / "build" / "tools/zel5-tnr/zel5-tnr")))
    ap.add_argument("--backgrounds", default="Path,EveningGlow,OneStandsOut,Kite,ColorfulCups")
    ap.add_argument("--cut-to", default="EveningGlow", help="photograph after the cut (Path for the others)")
    ap.add_argument("--texture", default="FallenLeaf")
    ap.add_argument("--speeds", default="4,16")
    ap.add_argument("--size", default="1280x720")
    ap.add_argument("--frames", type=int, default=60)
    ap.add_argument("--seed", default="1")
    ap.add_argument("--jobs", type=int, default=6)
    ap.add_argument("--threads", type=int, default=2)
    args = ap.parse_args()
    run_eval.ensure_packages(["ffmpeg", "python3-numpy"])
    work = Path(args.work).resolve()
    work.mkdir(parents=True, exist_ok=True)
    tnr = Path(args.tnr).resolve()

    clips = []
    for bg in args.backgrounds.split(","):
        cut_to = args.cut_to if bg != args.cut_to else "Path"
        cut_at = str(args.frames // 2)
        specs = [("handheld", "handheld", []), ("static", "handheld", ["--pan-speed", "0", "--shake", "0"]),
                 ("zoompanshake", "zoompanshake", ["--zoom-rate", "0.003"]),
                 ("cut", "handheld", ["--cut-at", cut_at, "--cut-background", run_eval.wallpaper(work, cut_to)])]
        for name, motion, extra in specs:
            clips.append((f"{bg} {name}", name, generate(tnr, work, name, args, bg, motion, [str(e) for e in extra])))
    tasks = []
    for clip, kind, files in clips:
        methods = ["noisy input"] + list(ZEL5)
        if kind in ("handheld", "zoompanshake"):
            methods += [p for p, _ in PEERS]
        tasks += [(clip, files, m) for m in methods]
    results = []
    with cf.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        futures = [pool.submit(job, tnr, clip, files, m, args.threads) for clip, files, m in tasks]
        for f in cf.as_completed(futures):
            r = f.result()
            results.append(r)
            run_eval.log(f"{r['clip']} {r['method']}: {r['score']['mean_psnr']:.2f} dB")
    order = {c: i for i, (c, _, _) in enumerate(clips)}
    results.sort(key=lambda r: (order[r["clip"]], r["method"]))
    out = Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    for r in results:
        r["score"].pop("ssim", None)
    (out / "motion.json").write_text(json.dumps(results, indent=1))
    by = {(r["clip"], r["method"]): r for r in results}

    lines = [f"{args.frames} frames of {args.size}, objects cut from `{args.texture}` at {args.speeds} px/frame, "
             "noise sigma^2 = 25 + 0.3 (Y - 16) (zel5-tnr generate's default). zel5-tnr: "
             + "; ".join(f"{m[9:]} = {' '.join(a)}" for m, a in ZEL5.items())
             + ". Peers single-threaded at run_eval.py's settings. Mean luma PSNR dB over all frames; "
             "objects, trail, rest: PSNR of the mask's regions.", "",
             "| clip | method | PSNR | SSIM | objects | trail | rest | restarts / re-bases | estimated sigma @ 128 "
             "after the last frame (true 7.65) |",
             "|---|---|---:|---:|---:|---:|---:|---|---|"]
    for r in results:
        s = r["score"]
        extra = " |"
        if "cuts" in r:
            extra = f"{r['cuts']} / {r['rebases']} |"
            if r.get("estimate"):
                extra += f" {r['estimate'][0]:.1f}{' (correlated)' if r['estimate'][1] else ''}"
        lines.append(f"| {r['clip']} | {r['method']} | {run_eval.fmt(s['mean_psnr'])} | "
                     f"{run_eval.fmt(s.get('mean_ssim'), 4)} | {run_eval.fmt(s.get('psnr_object'))} | "
                     f"{run_eval.fmt(s.get('psnr_trail'))} | {run_eval.fmt(s.get('psnr_rest'))} | {extra} |")
    cut_at = args.frames // 2
    for on, off, title in (("zel5-tnr full stack", "zel5-tnr full, motion off",
                            "The full stack (--preset auto --spatial on --motion on); motion off: the same with "
                            "--motion off."),
                           ("zel5-tnr known noise", "zel5-tnr known noise, motion off",
                            "The stages with the noise given instead of estimated (--recommended --spatial on "
                            "--motion on --noise-model 25,0.3,0.6); motion off: the same with --motion off."),
                           ("zel5-tnr motion on", "zel5-tnr motion off",
                            "The temporal filter with the motion stage (--recommended --spatial off --motion on); "
                            "off: --motion off.")):
        lines += ["", title, "",
                  "| photograph | handheld - static (target >= -1) | zoompanshake - best peer (target >= +0.5) | "
                  "objects - motion off (handheld, zps; target >= 0) | trail - motion off (handheld, zps; target "
                  ">= 0) | cut found at | frame at the cut: PSNR / noisy |",
                  "|---|---:|---:|---|---|---|---|"]
        for bg in args.backgrounds.split(","):
            def psnr(kind, m, key="mean_psnr"):
                return by[(f"{bg} {kind}", m)]["score"].get(key)
            hh = psnr("handheld", on) - psnr("static", on)
            peers = {p: psnr("zoompanshake", p) for p, _ in PEERS}
            best = max(peers, key=peers.get)
            zps = psnr("zoompanshake", on) - peers[best]
            obj = [psnr(k, on, "psnr_object") - psnr(k, off, "psnr_object") for k in ("handheld", "zoompanshake")]
            trail = [psnr(k, on, "psnr_trail") - psnr(k, off, "psnr_trail") for k in ("handheld", "zoompanshake")]
            cut = by[(f"{bg} cut", on)]
            at_cut = cut["score"]["psnr"][cut_at]
            noisy_at_cut = by[(f"{bg} cut", "noisy input")]["score"]["psnr"][cut_at]
            lines.append(f"| {bg} | {hh:+.2f} | {zps:+.2f} ({best.split()[-1]}) | {obj[0]:+.2f}, {obj[1]:+.2f} | "
                         f"{trail[0]:+.2f}, {trail[1]:+.2f} | {cut['cuts']} (cut at {cut_at}) | "
                         f"{at_cut:.2f} / {noisy_at_cut:.2f} |")
    table = "\n".join(lines)
    print(table)
    (out / "motion.md").write_text(table + "\n")


if __name__ == "__main__":
    main()
