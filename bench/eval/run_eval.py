#!/usr/bin/python3
"""Evaluation of zel5-tnr against the denoisers a user would otherwise take
from Debian's archive (FFmpeg's hqdn3d, atadenoise, tmix and fftdnoiz,
mjpegtools' yuvdenoise and y4mdenoise), on the same generated sequences.

Content: real photographs from Debian's plasma-workspace-wallpapers (fetched
with apt-get download and unpacked here, not installed) as the background,
textured objects cut from a second photograph moving across it at two speeds,
a static camera (the main case of a temporal filter without motion search)
and a pan-and-zoom camera (a ghosting test), with signal-dependent
sensor-like noise. Every output is scored with `zel5-tnr score` (luma PSNR
and SSIM against the clean sequence, PSNR of the moving objects, of their
trail over the last four frames and of the rest), timed with one thread and
with all cores (or --threads), and plotted per frame.

zel5-tnr runs in three configurations, each naming every setting so that a
row means the same whatever zel5-tnr's defaults: the full stack its users get
(--preset auto --spatial on --motion on: records fitted to the measured noise,
the spatial stage, camera motion), the temporal filter alone with the same
records (--preset auto --spatial off --motion off) and with the recommended
parameters or --params (--spatial off --motion off).

Prints one Markdown table and writes it with the raw numbers and the plot
into the work directory. Not run by the test suite.
"""

import argparse
import contextlib
import fcntl
import json
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]

WALLPAPERS = "plasma-workspace-wallpapers"


def log(text):
    print(text, file=sys.stderr, flush=True)


def run(cmd, **kw):
    log("+ " + " ".join(str(c) for c in cmd))
    if any("y4mdenoise" in str(c) for c in cmd):
        with one_at_a_time("y4mdenoise"):
            return subprocess.run([str(c) for c in cmd], check=True, **kw)
    return subprocess.run([str(c) for c in cmd], check=True, **kw)


@contextlib.contextmanager
def one_at_a_time(name):
    """Holds a lock of this machine's for name: y4mdenoise takes gigabytes on a panning 1080p minute (8.5 GB
    resident measured), so that two at once, from this script and its siblings, can run out of memory."""
    path = Path(os.environ.get("TMPDIR", "/tmp")) / f"zel5-eval-{name}.lock"
    with open(path, "a") as f:
        fcntl.flock(f, fcntl.LOCK_EX)
        try:
            yield
        finally:
            fcntl.flock(f, fcntl.LOCK_UN)


def ensure_packages(packages):
    """Installs the Debian packages that are missing (root or sudo)."""
    missing = [p for p in packages
               if subprocess.run(["dpkg-query", "-W", "-f=${Status}", p], capture_output=True,
                                 text=True).stdout.find("install ok installed") < 0]
    if not missing:
        return
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    log("installing " + " ".join(missing))
    run(sudo + ["apt-get", "update"])
    run(sudo + ["env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "install", "-y",
                "--no-install-recommends"] + missing)


def wallpaper(work, name):
    """PNG of the 2560x1600 photograph `name` of the wallpaper package (downloaded once, unpacked, not installed)."""
    cache = work / "wallpapers"
    png = cache / f"{name}.png"
    if png.exists():
        return png
    cache.mkdir(parents=True, exist_ok=True)
    debs = list(cache.glob(f"{WALLPAPERS}_*.deb"))
    if not debs:
        run(["apt-get", "download", WALLPAPERS], cwd=cache)
        debs = list(cache.glob(f"{WALLPAPERS}_*.deb"))
    tree = cache / "tree"
    if not tree.exists():
        run(["dpkg-deb", "-x", debs[0], tree])
    images = tree / "usr/share/wallpapers" / name / "contents/images"
    sources = sorted(images.glob("2560x1600.*"))
    if not sources:
        raise SystemExit(f"no 2560x1600 picture of {name} in {WALLPAPERS}")
    run(["ffmpeg", "-loglevel", "error", "-y", "-i", sources[0], png])
    return png


def generate(tnr, work, scene, args, background=None, texture=None, speeds=None, seed=None):
    """Clean, noisy and mask sequences of one scene (kept between runs with the same settings)."""
    background = background or args.background
    texture = texture or args.texture
    speeds = speeds or args.speeds
    seed = seed or args.seed
    tag = (f"{scene}-{background}-{texture}-{speeds.replace(',', '_')}-{args.size}-{args.frames}f"
           f"-n{args.noise.replace(',', '_')}-c{args.chroma_noise}-s{seed}")
    out = work / tag
    files = {k: out / f"{k}.y4m" for k in ("clean", "noisy", "mask")}
    if all(f.exists() for f in files.values()):
        return files
    out.mkdir(parents=True, exist_ok=True)
    run([tnr, "generate", "--size", args.size, "--frames", args.frames, "--motion", scene,
         "--pan-speed", args.pan_speed, "--zoom-rate", args.zoom_rate, "--background", wallpaper(work, background),
         "--texture", wallpaper(work, texture), "--speeds", speeds, "--noise", args.noise,
         "--chroma-noise", args.chroma_noise, "--seed", seed, "--quiet",
         "--clean", files["clean"], "--noisy", files["noisy"], "--mask", files["mask"]])
    return files


def make_params(tnr, work, args):
    """Fits a parameter file with `zel5-tnr tune` on a static-camera scene built from other
    photographs, objects and noise seed than the evaluated ones (no fitting to the test)."""
    files = generate(tnr, work, "static", args, background=args.tune_background, texture=args.tune_texture,
                     speeds=args.tune_speeds, seed=args.tune_seed)
    run([tnr, "tune", "--reference", files["clean"], files["noisy"], "-o", args.make_params,
         "--budget", args.tune_budget])


FULL = "zel5-tnr full stack"


def methods(tnr, params, threads=0):
    """(name, settings, command for all cores (threads, when given), command for one thread); {in} and {out}
    are paths."""
    ff = ["ffmpeg", "-loglevel", "error", "-y"] + (["-filter_threads", str(threads)] if threads else [])
    ff += ["-i", "{in}"]
    many = ["--threads", str(threads)] if threads else []
    tail = ["-pix_fmt", "yuv420p", "-f", "yuv4mpegpipe", "{out}"]
    one = ["-threads", "1", "-filter_threads", "1"]
    peers = [
        ("hqdn3d", "hqdn3d=3:2:15:11"),
        ("atadenoise", "atadenoise=0a=.08:0b=.16:1a=.05:1b=.1:2a=.05:2b=.1"),
        ("tmix", "tmix=frames=3"),
        ("fftdnoiz", "fftdnoiz=sigma=6:prev=1:next=1"),
    ]
    fitted = ["--params", params] if params else ["--recommended"]
    configs = [(FULL, ["--preset", "auto", "--spatial", "on", "--motion", "on"]),
               ("zel5-tnr temporal, auto", ["--preset", "auto", "--spatial", "off", "--motion", "off"]),
               ("zel5-tnr temporal", fitted + ["--spatial", "off", "--motion", "off"])]
    rows = []
    for name, flags in configs:
        zel5 = [tnr, "--quiet"] + flags
        label = " ".join(Path(f).name if params and f == params else f for f in flags)
        rows.append((name, label, zel5 + many + ["{in}", "{out}"], zel5 + ["--threads", "1", "{in}", "{out}"]))
    ff_one = ["ffmpeg", "-loglevel", "error", "-y", "-i", "{in}"]
    for name, graph in peers:
        rows.append((f"ffmpeg {name}", graph, ff + ["-vf", graph] + tail, ff_one + one + ["-vf", graph] + tail))
    rows.append(("yuvdenoise", "-t 12,12,12 (mjpegtools)", ["sh", "-c", "yuvdenoise -t 12,12,12 < {in} > {out}"],
                 None))
    rows.append(("y4mdenoise", "-t 24 -z 16 (mjpegtools; -p 3 / -p 0)",
                 ["sh", "-c", "y4mdenoise -p 3 -t 24 -z 16 < {in} > {out}"],
                 ["sh", "-c", "y4mdenoise -p 0 -t 24 -z 16 < {in} > {out}"]))
    return rows


def timed(cmd, src, dst):
    """Seconds of one run of cmd (a wait for the y4mdenoise lock not counted)."""
    cmd = [str(c).replace("{in}", str(src)).replace("{out}", str(dst)) for c in cmd]
    log("+ " + " ".join(cmd))
    with one_at_a_time("y4mdenoise") if any("y4mdenoise" in c for c in cmd) else contextlib.nullcontext():
        start = time.perf_counter()
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
        return time.perf_counter() - start


def score(tnr, files, test, name):
    result = subprocess.run([str(tnr), "score", "--reference", str(files["clean"]), "--mask", str(files["mask"]),
                             "--name", name, str(test)], check=True, capture_output=True, text=True)
    return json.loads(result.stdout)


def fmt(v, digits=2):
    return "n/a" if v is None else f"{v:.{digits}f}"


def plot(results, path, scenes):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, axes = plt.subplots(1, len(scenes), figsize=(7 * len(scenes), 4.8), squeeze=False)
    for ax, scene in zip(axes[0], scenes):
        for r in (r for r in results if r["scene"] == scene):
            style = dict(linewidth=1.2)
            if r["method"] == FULL:
                style = dict(linewidth=2.2, color="black")
            elif r["method"].startswith("zel5-tnr"):
                style = dict(linewidth=1.6, color="dimgrey")
            if r["method"] == "noisy input":
                style = dict(linewidth=1, color="grey", linestyle="--")
            ax.plot(r["score"]["psnr"], label=r["method"], **style)
        ax.set_title(f"{scene} camera: luma PSNR per frame")
        ax.set_xlabel("frame")
        ax.set_ylabel("PSNR (dB)")
        ax.grid(alpha=0.3)
    axes[0][0].legend(fontsize=8, loc="lower right")
    fig.tight_layout()
    fig.savefig(path, dpi=110)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--work", default=str(ROOT / "build" / "eval"), help="work directory (sequences, outputs, results)")
    ap.add_argument("--tnr", default=os.environ.get("ZEL5_TNR", str(ROOT / "build" / "tools/zel5-tnr/zel5-tnr")),
                    help="zel5-tnr program")
    ap.add_argument("--params", default="", help="parameter file for zel5-tnr (default: its recommended one)")
    ap.add_argument("--scenes", default="static,panzoom", help="camera motions: static, pan, panzoom")
    ap.add_argument("--size", default="1920x1080")
    ap.add_argument("--frames", type=int, default=60)
    ap.add_argument("--noise", default="25,0.3", help="luma noise variance BASE,GAIN: sigma^2 = BASE + GAIN (Y - 16)")
    ap.add_argument("--chroma-noise", default="0.6", help="chroma sigma as a fraction of the luma sigma")
    ap.add_argument("--background", default="Path", help="wallpaper of the background (a forest photograph)")
    ap.add_argument("--texture", default="FallenLeaf", help="wallpaper the moving objects are cut from")
    ap.add_argument("--speeds", default="4,16", help="speeds of the moving objects, pixels per frame")
    ap.add_argument("--pan-speed", default="2", help="pan of the pan and panzoom cameras, pixels per frame")
    ap.add_argument("--zoom-rate", default="0.003", help="zoom-in per frame of the panzoom camera")
    ap.add_argument("--seed", default="1")
    ap.add_argument("--no-single-thread", action="store_true", help="skip the one-thread timings")
    ap.add_argument("--threads", type=int, default=0,
                    help="threads of the many-thread runs (zel5-tnr --threads, ffmpeg -filter_threads; default: all "
                         "cores), to leave cores to other work on a shared machine")
    ap.add_argument("--reuse", action="store_true",
                    help="reuse the peers' saved results of an earlier run with the same sequences and commands")
    ap.add_argument("--make-params", default="", help="only fit a parameter file (zel5-tnr tune) and write it here")
    ap.add_argument("--tune-background", default="FallenLeaf")
    ap.add_argument("--tune-texture", default="Path")
    ap.add_argument("--tune-speeds", default="5,14")
    ap.add_argument("--tune-seed", default="7")
    ap.add_argument("--tune-budget", default="300")
    args = ap.parse_args()

    ensure_packages(["ffmpeg", "mjpegtools", "python3-matplotlib", "python3-numpy"])
    work = Path(args.work).resolve()
    work.mkdir(parents=True, exist_ok=True)
    tnr = Path(args.tnr).resolve()
    if not tnr.exists():
        raise SystemExit(f"{tnr} not found: build the tree first (scripts/setup.sh)")
    if args.make_params:
        make_params(tnr, work, args)
        return
    scenes = args.scenes.split(",")
    results = []
    for scene in scenes:
        files = generate(tnr, work, scene, args)
        outdir = files["clean"].parent
        results.append(dict(scene=scene, method="noisy input", settings=f"sigma^2 = {args.noise.replace(',', ' + ')} (Y - 16)",
                            fps_all=None, fps_one=None, score=score(tnr, files, files["noisy"], "noisy")))
        for name, settings, all_cores, one_thread in methods(tnr, args.params, args.threads):
            dst = outdir / (name.replace(" ", "_") + ".y4m")
            saved = dst.with_suffix(".json")
            key = dict(all_cores=[str(c) for c in all_cores], one_thread=[str(c) for c in one_thread or []],
                       single=not args.no_single_thread)
            if args.reuse and not name.startswith("zel5-tnr") and saved.exists() and \
                    json.loads(saved.read_text())["key"] == key:
                row = json.loads(saved.read_text())["row"]
                log(f"{scene} {name}: reusing {saved}")
            else:
                seconds = timed(all_cores, files["noisy"], dst)
                seconds_one = None
                if one_thread and not args.no_single_thread:
                    seconds_one = timed(one_thread, files["noisy"], outdir / "one-thread.y4m")
                elif not one_thread:
                    seconds_one = seconds  # single-threaded program
                row = dict(scene=scene, method=name, settings=settings, fps_all=args.frames / seconds,
                           fps_one=args.frames / seconds_one if seconds_one else None,
                           score=score(tnr, files, dst, name))
                saved.write_text(json.dumps(dict(key=key, row=row)))
                # The outputs are scored: they go (a 1080p minute is gigabytes).
                dst.unlink()
                (outdir / "one-thread.y4m").unlink(missing_ok=True)
            results.append(row)
            log(f"{scene} {name}: {row['score']['mean_psnr']:.2f} dB, {row['fps_all']:.1f} fps")
    resdir = work / "results"
    resdir.mkdir(exist_ok=True)
    cores = len(os.sched_getaffinity(0))
    many = f"{args.threads} threads" if args.threads else "all cores"
    lines = [f"Sequences: {args.frames} frames of {args.size}, background `{args.background}` and objects cut from "
             f"`{args.texture}` ({WALLPAPERS}), objects at {args.speeds} px/frame, noise sigma^2 = "
             f"{args.noise.replace(',', ' + ')} (Y - 16) in luma, {args.chroma_noise} sigma in chroma; "
             f"pan {args.pan_speed} px/frame, zoom {args.zoom_rate}/frame. Machine: {cores} cores. "
             "Frames per second of the whole program (reading, filtering, writing Y4M files); frame 0: luma PSNR "
             "of the first frame.",
             "",
             f"| scene | method | settings | fps, 1 thread | fps, {many} | PSNR Y dB | SSIM Y | object dB | "
             "trail dB | rest dB | frame 0 dB |",
             "|---|---|---|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for r in results:
        s = r["score"]
        extra = s.get("unscored_extra_frames", 0)
        settings = r["settings"] + (f"; {extra} extra frame{'s' if extra > 1 else ''} at the end trimmed" if extra else "")
        lines.append(f"| {r['scene']} | {r['method']} | {settings} | {fmt(r['fps_one'], 1)} | "
                     f"{fmt(r['fps_all'], 1)} | {fmt(s['mean_psnr'])} | {fmt(s['mean_ssim'], 4)} | "
                     f"{fmt(s.get('psnr_object'))} | {fmt(s.get('psnr_trail'))} | {fmt(s.get('psnr_rest'))} | "
                     f"{fmt(s['psnr'][0])} |")
    table = "\n".join(lines)
    print(table)
    (resdir / "results.md").write_text(table + "\n")
    (resdir / "results.json").write_text(json.dumps(results, indent=1))
    plot(results, resdir / "psnr_per_frame.png", scenes)
    log(f"written: {resdir / 'results.md'}, {resdir / 'results.json'}, {resdir / 'psnr_per_frame.png'}")


if __name__ == "__main__":
    main()
