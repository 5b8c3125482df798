#!/usr/bin/env python3
"""Comparison benchmark: this library beside ffmpeg's hqdn3d and atadenoise.

Generates a static noisy scene per size (y4m, noise sigma 6), runs the library
in each configuration (default and legacy pipeline, surface and host-memory
style, a pipeline of its own with the spatial stage off and on, the full stack
a user of zel5-tnr gets: records fitted to the measured noise, spatial stage and
camera motion, named key by key so that the row keeps its meaning whatever the
front ends' defaults; one device thread and all cores), ffmpeg's two filters on
the same frames with one thread and with all cores, and the memory floor (plain
copies of the bytes a blended frame must touch, on the same threads). At
1920x1080 the spatial stage and the full stack also run on a panning scene
(without camera motion the recursion restarts everywhere and the stage filters
every pixel), and the spatial stage's share of a static frame is measured in
interleaved rounds, alone and within the full stack. Prints the
table and the ratios against the performance targets, writes them as JSON and
as a PNG plot. All ratios compare figures measured in this one run; the 4K
thread scaling and the one-thread cost per pixel of the three sizes come from
rounds that run each of their configurations in turn, so that the figures of
one ratio are taken seconds apart. The memory floor's own ratios (its 4K /
1080p time, its speed-up on all cores) are printed beside them: they show
what this machine's memory system gives a plain copy.

  python3 bench/compare/compare.py --build build [--frames 60] [--out bench-out] [--cores N]
                                   [--sizes 1920x1080]
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import time

SIZES = [(1280, 720), (1920, 1080), (3840, 2160)]
PAN_SPEED = 2  # pixels per frame of the panning scene
MIN_SECONDS = 2.0  # each library run repeats its frames until it has run this long
RUNS = 3  # each library and floor figure is the best of this many runs
SYSTEM_PYTHON = "/usr/bin/python3"  # the interpreter Debian's matplotlib belongs to
# The front ends' settings, every key named: the stack zel5-tnr runs by default, and parts of it.
FULL = ["--set", "preset=auto", "--set", "spatial=on", "--set", "motion=on"]
FULL_NO_SPATIAL = ["--set", "preset=auto", "--set", "spatial=off", "--set", "motion=on"]
FULL_NO_MOTION = ["--set", "preset=auto", "--set", "spatial=on", "--set", "motion=off"]
AUTO_ONLY = ["--set", "preset=auto", "--set", "spatial=off", "--set", "motion=off"]


def log(msg):
    print(msg, file=sys.stderr, flush=True)


def apt_install(package):
    if os.geteuid() == 0 and shutil.which("apt-get"):
        log("%s missing: installing it with apt-get" % package)
        subprocess.run(["apt-get", "install", "-y", package], check=False, stdout=subprocess.DEVNULL,
                       env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))


def ensure_ffmpeg():
    if shutil.which("ffmpeg"):
        return
    apt_install("ffmpeg")
    if not shutil.which("ffmpeg"):
        sys.exit("ffmpeg is needed (apt-get install ffmpeg)")


def ensure_matplotlib():
    """The plot needs Debian's matplotlib (for the system interpreter, which plot() falls back to)."""
    if os.path.exists(SYSTEM_PYTHON) and subprocess.run([SYSTEM_PYTHON, "-c", "import matplotlib"],
                                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                                        check=False).returncode != 0:
        apt_install("python3-matplotlib")


def last_json(text):
    for line in reversed(text.splitlines()):
        if line.startswith("{"):
            return json.loads(line)
    raise RuntimeError("no result line in:\n" + text[-2000:])


def driver(build, args, env_extra=None):
    env = dict(os.environ)
    env.pop("TNR_TRACE", None)
    env.update(env_extra or {})
    out = subprocess.run([os.path.join(build, "bench/compare/zel5-compare")] + args, env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, check=True).stdout
    return last_json(out)


def best_of(run):
    """The fastest of RUNS runs: on a shared machine other work only ever slows a run down."""
    return max((run() for _ in range(RUNS)), key=lambda r: r["fps"])


def long_run(build, args, env=None):
    """Best of RUNS runs of the driver with args, each repeating the frames until it has run MIN_SECONDS."""
    probe = driver(build, args, env)
    repeat = max(1, int(MIN_SECONDS / max(probe["seconds"], 1e-6) + 0.999))
    return best_of(lambda: driver(build, args + ["--repeat", str(repeat)], env))


def interleaved(build, configs):
    """Best of RUNS rounds over configs [(key, args, env)], each round running every
    config once in turn: the figures a ratio is made of are then taken seconds
    apart, so that a change in the machine's load between minutes reaches them all."""
    repeats = {}
    for key, args, env in configs:
        probe = driver(build, args, env)
        repeats[key] = max(1, int(MIN_SECONDS / max(probe["seconds"], 1e-6) + 0.999))
    best = {}
    for _ in range(RUNS):
        for key, args, env in configs:
            r = driver(build, args + ["--repeat", str(repeats[key])], env)
            if key not in best or r["fps"] > best[key]["fps"]:
                best[key] = r
    return best


def library_config(y4m, style, threads, legacy=False, keys=()):
    """Driver arguments and environment; keys: --set KEY=VALUE pairs of the settings style."""
    env = {"ZEL5_DEVICE_THREADS": str(threads)}
    if legacy:
        env["OLD"] = "1"
    return ["run", y4m, style] + list(keys), env


def run_library(build, y4m, frames, style, threads, legacy, keys=()):
    args, env = library_config(y4m, style, threads, legacy, keys)
    return long_run(build, args, env)


def run_floor(build, y4m, threads):
    """The memory floor, run as long as a library run: short runs of many threads are at the mercy of one preemption."""
    return long_run(build, ["floor", y4m, str(threads)])


def run_ffmpeg(y4m, frames, vf, threads):
    cmd = ["ffmpeg", "-nostdin", "-hide_banner", "-benchmark", "-threads", "1", "-filter_threads", str(threads),
           "-i", y4m, "-vf", vf, "-f", "null", "-"]
    best = None
    for _ in range(RUNS + 1):  # one more run than the library gets: the first may still fault the file into memory
        err = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, check=True).stderr
        m = re.search(r"rtime=([0-9.]+)s", err)
        seconds = float(m.group(1))
        best = seconds if best is None else min(best, seconds)
    return {"fps": frames / best, "seconds": best}


def kernel_bench(build, out_dir):
    """Per-kernel times: reference, plain device form and the best tier, from two runs of the kernel benchmark."""
    exe = os.path.join(build, "bench/kernels/zel5-kernel-bench")
    if not os.path.exists(exe):
        return None
    runs = {}
    for tier in ("plain", ""):
        env = dict(os.environ)
        if tier:
            env["ZEL5_KERNEL_TIER"] = tier
        else:
            env.pop("ZEL5_KERNEL_TIER", None)
        path = os.path.join(out_dir, "kernels-%s.json" % (tier or "best"))
        subprocess.run([exe, "--benchmark_min_time=0.2", "--benchmark_out=" + path, "--benchmark_out_format=json"],
                       env=env, stdout=subprocess.DEVNULL, check=True)
        with open(path) as f:
            runs[tier or "best"] = json.load(f)
    best_tier = runs["best"]["context"].get("kernel_tier", "?")
    times = {}
    for label, data in runs.items():
        for b in data["benchmarks"]:
            name, form = b["name"].split("/")[0], b["name"].split("/")[1]
            key = "ref" if form == "ref" else (label if form == "device" else None)
            if key:
                times.setdefault(name[3:], {})[key] = b["real_time"]
    return best_tier, times


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build", help="build directory with zel5-compare")
    ap.add_argument("--frames", type=int, default=60)
    ap.add_argument("--out", default="bench-out", help="folder for frames, JSON and the plot")
    ap.add_argument("--cores", type=int, default=os.cpu_count())
    ap.add_argument("--sizes", default=",".join("%dx%d" % wh for wh in SIZES),
                    help="frame sizes, WxH comma-separated (the thread scaling needs 3840x2160)")
    ap.add_argument("--no-kernels", action="store_true", help="skip the per-kernel table")
    ap.add_argument("--report", metavar="JSON", help="only print the table and plot of an earlier run")
    ap.add_argument("--stages-only", action="store_true",
                    help="only the rounds of the stages beyond the temporal filter (1920x1080, one thread)")
    opt = ap.parse_args()
    if opt.report:
        with open(opt.report) as f:
            report(json.load(f), os.path.dirname(opt.report) or ".")
        return
    ensure_ffmpeg()
    ensure_matplotlib()
    os.makedirs(opt.out, exist_ok=True)
    cores = opt.cores
    results = {"cores": cores, "frames": opt.frames, "runs": RUNS, "sizes": {}}
    results["stages_1t"] = stage_rounds(opt)
    if opt.stages_only:
        print(json.dumps(results["stages_1t"], indent=1))
        with open(os.path.join(opt.out, "stages.json"), "w") as f:
            json.dump(results["stages_1t"], f, indent=1)
        return
    sizes = [wh for wh in SIZES if "%dx%d" % wh in opt.sizes.split(",")]
    for (w, h) in sizes:
        label = "%dx%d" % (w, h)
        y4m = os.path.join(opt.out, "frames-%s.y4m" % label)
        if not os.path.exists(y4m):
            subprocess.run([os.path.join(opt.build, "bench/compare/zel5-compare"), "gen", str(w), str(h),
                            str(opt.frames), y4m], check=True)
        r = {}
        for threads, tag in ((1, "1t"), (cores, "all")):
            log("%s: library, %s" % (label, tag))
            r["surface_" + tag] = run_library(opt.build, y4m, opt.frames, "surface", threads, False)
            r["host_" + tag] = run_library(opt.build, y4m, opt.frames, "host", threads, False)
            r["legacy_" + tag] = run_library(opt.build, y4m, opt.frames, "host", threads, True)
            r["own_" + tag] = run_library(opt.build, y4m, opt.frames, "own", threads, False)
            r["spatial_" + tag] = run_library(opt.build, y4m, opt.frames, "spatial", threads, False)
            r["full_" + tag] = run_library(opt.build, y4m, opt.frames, "settings", threads, False, FULL)
            log("%s: ffmpeg, %s" % (label, tag))
            r["hqdn3d_" + tag] = run_ffmpeg(y4m, opt.frames, "hqdn3d", threads)
            r["atadenoise_" + tag] = run_ffmpeg(y4m, opt.frames, "atadenoise", threads)
            r["floor_" + tag] = run_floor(opt.build, y4m, threads)
        if (w, h) == (1920, 1080):
            pan = os.path.join(opt.out, "pan-%s.y4m" % label)
            if not os.path.exists(pan):
                subprocess.run([os.path.join(opt.build, "bench/compare/zel5-compare"), "gen", str(w), str(h),
                                str(opt.frames), pan, "6", str(PAN_SPEED)], check=True)
            for threads, tag in ((1, "1t"), (cores, "all")):
                log("%s: panning scene, spatial stage, %s" % (label, tag))
                r["pan_own_" + tag] = run_library(opt.build, pan, opt.frames, "own", threads, False)
                r["pan_spatial_" + tag] = run_library(opt.build, pan, opt.frames, "spatial", threads, False)
                r["pan_full_" + tag] = run_library(opt.build, pan, opt.frames, "settings", threads, False, FULL)
            log("%s: spatial stage's share of a static frame, interleaved" % label)
            best = interleaved(opt.build, [("own",) + library_config(y4m, "own", 1), ("spatial",) +
                                           library_config(y4m, "spatial", 1),
                                           ("full",) + library_config(y4m, "settings", 1, keys=FULL),
                                           ("full, spatial off",) +
                                           library_config(y4m, "settings", 1, keys=FULL_NO_SPATIAL)])
            r["share_1t"] = {k: v["fps"] for k, v in best.items()}
            os.remove(pan)
        if (w, h) == SIZES[-1]:
            counts = []
            n = 1
            while n <= cores:
                counts.append(n)
                n *= 2
            if cores not in counts:
                counts.append(cores)
            log("%s: thread scaling, %s threads, interleaved" % (label, "/".join(map(str, counts))))
            configs = [(n,) + library_config(y4m, "surface", n) for n in counts]
            configs += [("floor%d" % n, ["floor", y4m, str(n)], None) for n in (1, cores)]
            best = interleaved(opt.build, configs)
            r["scaling"] = {n: best[n]["fps"] for n in counts}
            r["floor_scaling"] = {n: best["floor%d" % n]["fps"] for n in (1, cores)}
            # One thread at every size, interleaved: the cost-per-pixel ratios.
            log("one thread at every size, interleaved")
            configs = []
            for (pw, ph) in SIZES:
                py4m = os.path.join(opt.out, "frames-%dx%d.y4m" % (pw, ph))
                configs.append(("surface %dx%d" % (pw, ph),) + library_config(py4m, "surface", 1))
                configs.append(("floor %dx%d" % (pw, ph), ["floor", py4m, "1"], None))
            results["paired_1t"] = {k: v["fps"] for k, v in interleaved(opt.build, configs).items()}
        results["sizes"][label] = r
        os.remove(y4m) if (w, h) == SIZES[-1] else None
    if not sizes:
        sys.exit("--sizes: none of %s" % ", ".join("%dx%d" % wh for wh in SIZES))
    if not opt.no_kernels:
        log("per-kernel benchmark")
        kb = kernel_bench(opt.build, opt.out)
        if kb:
            results["kernels"] = {"tier": kb[0], "times_us": kb[1]}
    with open(os.path.join(opt.out, "compare.json"), "w") as f:
        json.dump(results, f, indent=1)
    report(results, opt.out)


def stage_rounds(opt):
    """The stages beyond the temporal filter against the same call path with none, at 1920x1080 with
    one thread, interleaved: on the static scene (the camera-motion stage then only estimates) and on a
    handheld camera (pan + shake, zel5-tnr generate), whose frames also make it resample. "stages" is
    the spatial stage (fixed noise) and camera motion with fixed records; "full" the front ends' stack
    (auto records, noise estimator, spatial stage following the estimate, camera motion), "full, motion
    off", "auto + motion" and "auto" the same without camera motion, without the spatial stage and with
    neither. Returns fps per configuration."""
    w, h = 1920, 1080
    static = os.path.join(opt.out, "frames-%dx%d.y4m" % (w, h))
    if not os.path.exists(static):
        subprocess.run([os.path.join(opt.build, "bench/compare/zel5-compare"), "gen", str(w), str(h),
                        str(opt.frames), static], check=True)
    handheld = os.path.join(opt.out, "handheld-%dx%d.y4m" % (w, h))
    if not os.path.exists(handheld):
        subprocess.run([os.path.join(opt.build, "tools/zel5-tnr/zel5-tnr"), "generate", "--size", "%dx%d" % (w, h),
                        "--frames", str(opt.frames), "--motion", "handheld", "--quiet", "--noisy", handheld],
                       check=True)
    env = {"ZEL5_DEVICE_THREADS": "1"}
    styles = (("own", "own", []), ("stages", "stages", []), ("auto", "settings", AUTO_ONLY),
              ("auto + motion", "settings", FULL_NO_SPATIAL), ("full", "settings", FULL),
              ("full, motion off", "settings", FULL_NO_MOTION))
    configs = [("%s %s" % (name, scene), ["run", y4m, style] + keys, env)
               for scene, y4m in (("static", static), ("handheld", handheld)) for name, style, keys in styles]
    log("stages beyond the filter, 1920x1080, one thread, interleaved")
    return {k: v["fps"] for k, v in interleaved(opt.build, configs).items()}


def fps(r, key):
    return r[key]["fps"]


def merge_best(results):
    """A copy of results in which every configuration's figure is the best of all
    its runs in the script: the one-thread and all-core surface runs and the
    floor's recur in the thread-scaling and one-thread rounds. A shared machine
    only ever slows a run down, so more runs of one configuration bring its
    figure closer to what the machine can do."""
    merged = json.loads(json.dumps(results))
    sizes = merged["sizes"]
    cores = merged["cores"]

    def raise_to(label, key, value):
        if value is not None and key in sizes[label]:
            sizes[label][key]["fps"] = max(sizes[label][key]["fps"], value)

    paired = merged.get("paired_1t", {})
    for label in sizes:
        raise_to(label, "surface_1t", paired.get("surface " + label))
        raise_to(label, "floor_1t", paired.get("floor " + label))
        r = sizes[label]
        for prefix, counts in (("surface", r.get("scaling", {})), ("floor", r.get("floor_scaling", {}))):
            counts = {int(n): v for n, v in counts.items()}
            raise_to(label, prefix + "_1t", counts.get(1))
            raise_to(label, prefix + "_all", counts.get(cores))
        # The scaling ends are the same configurations as the one-thread and all-core runs.
        if "scaling" in r:
            r["scaling"] = {int(n): v for n, v in r["scaling"].items()}
            r["scaling"][1] = fps(r, "surface_1t")
            if cores in r["scaling"]:
                r["scaling"][cores] = fps(r, "surface_all")
        if "floor_scaling" in r:
            r["floor_scaling"] = {1: fps(r, "floor_1t"), cores: fps(r, "floor_all")}
    merged.pop("paired_1t", None)
    return merged


def report(results, out_dir):
    results = merge_best(results)
    cores = results["cores"]
    lines = []
    lines.append("Frames per second, %d frames per size, %d cores (1t: one thread, all: %d threads); "
                 "each figure the best of all runs of its configuration in this run: %d, and %d more in each set "
                 "of interleaved rounds it recurs in (the 4K thread scaling, the one-thread runs of every size)." %
                 (results["frames"], cores, cores, results.get("runs", 1), results.get("runs", 1)))
    lines.append("")
    head = "| configuration | " + " | ".join(results["sizes"]) + " |"
    lines.append(head)
    lines.append("|" + "---|" * (len(results["sizes"]) + 1))
    rows = [("zel5 default, surface style, 1t", "surface_1t"), ("zel5 default, host style, 1t", "host_1t"),
            ("zel5 legacy (host style), 1t", "legacy_1t"), ("zel5 own pipeline (host memory), 1t", "own_1t"),
            ("zel5 own pipeline + spatial stage, 1t", "spatial_1t"),
            ("zel5 full stack (auto records, spatial, motion), 1t", "full_1t"), ("ffmpeg hqdn3d, 1t", "hqdn3d_1t"),
            ("ffmpeg atadenoise, 1t", "atadenoise_1t"), ("memory floor, 1t", "floor_1t"),
            ("zel5 default, surface style, all", "surface_all"), ("zel5 default, host style, all", "host_all"),
            ("zel5 legacy (host style), all", "legacy_all"), ("zel5 own pipeline (host memory), all", "own_all"),
            ("zel5 own pipeline + spatial stage, all", "spatial_all"),
            ("zel5 full stack (auto records, spatial, motion), all", "full_all"), ("ffmpeg hqdn3d, all", "hqdn3d_all"),
            ("ffmpeg atadenoise, all", "atadenoise_all"), ("memory floor, all", "floor_all")]
    for name, key in rows:
        if all(key in r for r in results["sizes"].values()):
            lines.append("| %s | %s |" % (name, " | ".join("%.1f" % fps(r, key) for r in results["sizes"].values())))
    stages = results.get("stages_1t")
    if stages:
        lines.append("")
        lines.append("Every stage beyond the temporal filter on (camera motion), 1920x1080, one thread, host memory, a "
                     "pipeline of its own in both columns; interleaved rounds. Cost = frame time with the stages / "
                     "without - 1.")
        lines.append("")
        lines.append("| scene | no stage, fps | every stage on, fps | cost of the stages | goal |")
        lines.append("|---|---:|---:|---:|---|")
        for scene in ("static", "handheld"):
            base, on = stages["own " + scene], stages["stages " + scene]
            lines.append("| %s | %.1f | %.1f | %.0f %% | motion <= 25 %% |" % (scene, base, on, 100 * (base / on - 1)))
        if "full static" in stages:
            lines.append("")
            lines.append("The front ends' full stack (settings preset=auto, spatial=on, motion=on: noise estimator, "
                         "auto records, spatial stage following the estimate, camera motion) and parts of it, same "
                         "rounds. Motion cost: frame time with motion=on / with motion=off - 1, in the full stack "
                         "and without the spatial stage (auto records only); on the handheld scene the first also "
                         "holds the spatial stage's work that the alignment saves (without it the recursion restarts "
                         "everywhere and the stage filters every pixel).")
            lines.append("")
            lines.append("| scene | own pipeline, no stage | auto records only | auto + motion | full, motion off | "
                         "full stack | motion's cost: full stack, auto only | full stack's cost over no stage |")
            lines.append("|---|---:|---:|---:|---:|---:|---:|---:|")
            for scene in ("static", "handheld"):
                base, auto, automo, nomo, full = (stages.get(k + " " + scene) for k in (
                    "own", "auto", "auto + motion", "full, motion off", "full"))
                alone = "%.0f %%" % (100 * (auto / automo - 1)) if automo else "n/a"
                lines.append("| %s | %.1f | %.1f | %s | %.1f | %.1f | %.0f %%, %s | %.0f %% |" %
                             (scene, base, auto, "%.1f" % automo if automo else "n/a", nomo, full,
                              100 * (nomo / full - 1), alone, 100 * (base / full - 1)))
    lines.append("")
    lines.append("| target | " + " | ".join(results["sizes"]) + " | goal |")
    lines.append("|" + "---|" * (len(results["sizes"]) + 2))

    def ratio_row(name, f, goal):
        vals = [f(r) for r in results["sizes"].values()]
        lines.append("| %s | %s | %s |" % (name, " | ".join("%.2f" % v for v in vals), goal))

    ratio_row("surface 1t / hqdn3d 1t", lambda r: fps(r, "surface_1t") / fps(r, "hqdn3d_1t"), ">= 3")
    ratio_row("surface 1t / atadenoise 1t", lambda r: fps(r, "surface_1t") / fps(r, "atadenoise_1t"), ">= 2")
    ratio_row("host 1t / hqdn3d 1t", lambda r: fps(r, "host_1t") / fps(r, "hqdn3d_1t"), ">= 2.5")
    ratio_row("surface all / atadenoise all", lambda r: fps(r, "surface_all") / fps(r, "atadenoise_all"), ">= 2")
    ratio_row("frame time / memory floor, all", lambda r: fps(r, "floor_all") / fps(r, "surface_all"), "<= 3")
    ratio_row("frame time / memory floor, 1t", lambda r: fps(r, "floor_1t") / fps(r, "surface_1t"), "(reported)")
    ratio_row("legacy 1t / atadenoise 1t", lambda r: fps(r, "legacy_1t") / fps(r, "atadenoise_1t"), ">= 1")
    sizes = results["sizes"]
    if all("spatial_1t" in r for r in sizes.values()):
        ratio_row("spatial 1t / hqdn3d 1t", lambda r: fps(r, "spatial_1t") / fps(r, "hqdn3d_1t"), ">= 2")
        ratio_row("spatial all / atadenoise all", lambda r: fps(r, "spatial_all") / fps(r, "atadenoise_all"), ">= 2")
    if all("full_1t" in r for r in sizes.values()):
        ratio_row("full stack 1t / hqdn3d 1t", lambda r: fps(r, "full_1t") / fps(r, "hqdn3d_1t"), ">= 2")
        ratio_row("full stack all / atadenoise all", lambda r: fps(r, "full_all") / fps(r, "atadenoise_all"), ">= 2")
    hd = sizes.get("1920x1080", {})
    if "pan_spatial_1t" in hd:
        lines.append("| panning scene 1920x1080 (stage on every pixel): spatial 1t / hqdn3d 1t | %.2f | >= 2 |" %
                     (fps(hd, "pan_spatial_1t") / fps(hd, "hqdn3d_1t")))
        lines.append("| panning scene 1920x1080: spatial all / atadenoise all | %.2f | >= 2 |" %
                     (fps(hd, "pan_spatial_all") / fps(hd, "atadenoise_all")))
        lines.append("| panning scene 1920x1080: stage time / own pipeline time, 1t | %.2f | (reported) |" %
                     (fps(hd, "pan_own_1t") / fps(hd, "pan_spatial_1t") - 1))
    if "pan_full_1t" in hd:
        lines.append("| panning scene 1920x1080: full stack 1t / hqdn3d 1t | %.2f | >= 2 |" %
                     (fps(hd, "pan_full_1t") / fps(hd, "hqdn3d_1t")))
        lines.append("| panning scene 1920x1080: full stack all / atadenoise all | %.2f | >= 2 |" %
                     (fps(hd, "pan_full_all") / fps(hd, "atadenoise_all")))
    if "share_1t" in hd:
        share = 1 - hd["share_1t"]["spatial"] / hd["share_1t"]["own"]
        lines.append("| static scene 1920x1080 after warm-up: spatial stage's share of the frame, 1t | %.3f | <= 0.15 |"
                     % share)
        if "full" in hd["share_1t"]:
            share = 1 - hd["share_1t"]["full"] / hd["share_1t"]["full, spatial off"]
            lines.append("| static scene 1920x1080 after warm-up: spatial stage's share of the full stack's frame, 1t "
                         "| %.3f | <= 0.15 |" % share)
    if "1920x1080" in sizes:
        def one_thread(what, label):
            return fps(sizes[label], "%s_1t" % what)
        for label, goal in (("3840x2160", "<= 4.4"), ("1280x720", ">= 0.4")):
            if label in sizes:
                lines.append("| time %s / 1920x1080, surface 1t | %.2f | %s |" %
                             (label, one_thread("surface", "1920x1080") / one_thread("surface", label), goal))
                lines.append("| time %s / 1920x1080, memory floor 1t | %.2f | (the machine) |" %
                             (label, one_thread("floor", "1920x1080") / one_thread("floor", label)))
    big = list(sizes.values())[-1]
    if "scaling" in big:
        one = big["scaling"][1]
        for n, v in big["scaling"].items():
            lines.append("| scaling %s at %s threads: speed-up / (0.6 N) | %.2f (speed-up %.2f) | >= 1 |" %
                         (list(sizes)[-1], n, (v / one) / (0.6 * int(n)), v / one))
        if "floor_scaling" in big:
            f = big["floor_scaling"]
            top = max(f)
            lines.append("| memory floor %s, speed-up at %d threads | %.2f | (the machine) |" %
                         (list(sizes)[-1], top, f[top] / f[1]))
        lines.append("| peak resident growth %s, frame sizes | %.1f | < 10 |" %
                     (list(sizes)[-1], big["surface_1t"]["peak_growth_kib"] / big["surface_1t"]["frame_kib"]))
        lines.append("| heap allocations per steady frame, surface / host | %.0f / %.0f | 0 |" %
                     (big["surface_1t"]["allocations_per_frame"], big["host_1t"]["allocations_per_frame"]))
    if "kernels" in results:
        k = results["kernels"]
        lines.append("")
        lines.append("Per kernel (1920 x 1080 sizes, one worker), microseconds: reference, plain device form, "
                     "tier %s, and speed-ups." % k["tier"])
        lines.append("")
        lines.append("| kernel | reference | plain | %s | %s / reference | %s / plain |" % ((k["tier"],) * 3))
        lines.append("|---|---|---|---|---|---|")
        for name, t in sorted(k["times_us"].items()):
            if {"ref", "plain", "best"} <= set(t):
                lines.append("| %s | %.0f | %.0f | %.0f | %.1f | %.2f |" %
                             (name, t["ref"], t["plain"], t["best"], t["ref"] / t["best"], t["plain"] / t["best"]))
    text = "\n".join(lines)
    print(text)
    with open(os.path.join(out_dir, "compare.md"), "w") as f:
        f.write(text + "\n")
    plot(results, out_dir)


def plot(results, out_dir):
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        # Debian's matplotlib belongs to the system interpreter, which may not be this one.
        system = SYSTEM_PYTHON
        if os.path.exists(system) and os.path.realpath(sys.executable) != os.path.realpath(system) and \
                not os.environ.get("ZEL5_PLOT_CHILD"):
            subprocess.run([system, os.path.abspath(__file__), "--report", os.path.join(out_dir, "compare.json")],
                           env=dict(os.environ, ZEL5_PLOT_CHILD="1"), stdout=subprocess.DEVNULL, check=False)
        else:
            log("matplotlib missing (apt-get install python3-matplotlib): no plot")
        return
    keys = [("surface", "zel5 surface"), ("host", "zel5 host"), ("legacy", "zel5 legacy"),
            ("hqdn3d", "hqdn3d"), ("atadenoise", "atadenoise"), ("floor", "memory floor")]
    sizes = list(results["sizes"])
    fig, axes = plt.subplots(1, 2, figsize=(13, 5), sharey=True)
    for ax, tag, title in ((axes[0], "1t", "one thread"), (axes[1], "all", "%d threads" % results["cores"])):
        width = 0.8 / len(keys)
        for i, (key, name) in enumerate(keys):
            vals = [results["sizes"][s][key + "_" + tag]["fps"] for s in sizes]
            ax.bar([x + i * width for x in range(len(sizes))], vals, width, label=name)
        ax.set_xticks([x + 0.4 - width / 2 for x in range(len(sizes))])
        ax.set_xticklabels(sizes)
        ax.set_yscale("log")
        ax.set_title(title)
        ax.grid(axis="y", which="both", alpha=0.3)
    axes[0].set_ylabel("frames per second (log scale)")
    axes[1].legend(loc="upper right", fontsize=8)
    fig.suptitle("Temporal denoising throughput, NV12, static scene with noise sigma 6")
    fig.tight_layout()
    path = os.path.join(out_dir, "compare.png")
    fig.savefig(path, dpi=110)
    log("plot: " + path)


if __name__ == "__main__":
    main()
