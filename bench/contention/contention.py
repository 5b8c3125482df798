#!/usr/bin/env python3
"""Contention benchmark: the library's frame rate while other work shares the cores.

For K busy processes beside the library (K = 0, a quarter and half of the
cores, each spinning on one core), runs the default pipeline at 1, 2, 4, ...
and all device threads and at the default thread count, in both calling
styles (surface and host memory) at 1080p and 4K, through zel5-contention.
Every configuration runs once a round, the rounds one after the other with
the same busy processes, and its figure is the median of its rounds: here the
other work is the point, so the best run would hide it. Prints a table, checks
the two figures the device is held to (the default thread count against the
best fixed count, and every count against the best count below it), checks
that every thread count gave the same output, and writes contention.json,
contention.md and contention.png.

With --baseline LIBDIR the same configurations also run against the library
in LIBDIR (another build's libzel5_cm.so, loaded through LD_LIBRARY_PATH),
interleaved with this build's in every round: ratios of the two are taken
seconds apart. --paced runs the camera-paced caller (30 frames a second at the
default thread count, no busy processes) and reports the process's CPU time
per frame, against the baseline too when one is given.

  bench/contention/contention.py --build build [--baseline OTHER/build] [--rounds 3]
  bench/contention/contention.py --report bench-out/contention.json
"""

import argparse
import json
import os
import signal
import statistics
import subprocess
import sys
import time

SYSTEM_PYTHON = "/usr/bin/python3"  # the interpreter Debian's matplotlib belongs to


def log(msg):
    print(msg, file=sys.stderr, flush=True)


def thread_counts(cores):
    counts, n = [], 1
    while n < cores:
        counts.append(n)
        n *= 2
    counts.append(cores)
    return counts


def run_driver(exe, size, style, threads, seconds, lib=None, pace=0):
    env = dict(os.environ)
    env.pop("TNR_TRACE", None)
    env.pop("ZEL5_DEVICE_THREADS", None)
    if threads != "default":
        env["ZEL5_DEVICE_THREADS"] = str(threads)
    if lib:
        env["LD_LIBRARY_PATH"] = lib + (":" + env["LD_LIBRARY_PATH"] if env.get("LD_LIBRARY_PATH") else "")
    w, h = size.split("x")
    cmd = [exe, "run", w, h, style, "--seconds", str(seconds)]
    if pace:
        cmd += ["--pace", str(pace)]
    out = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                         check=True).stdout
    for line in reversed(out.splitlines()):
        if line.startswith("{"):
            return json.loads(line)
    raise RuntimeError("no result line from %s" % " ".join(cmd))


class Busy:
    """K processes spinning on one core each, for as long as the block runs."""

    def __init__(self, exe, k):
        self.exe, self.k, self.procs = exe, k, []

    def __enter__(self):
        self.procs = [subprocess.Popen([self.exe, "busy", "7200"], stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL) for _ in range(self.k)]
        time.sleep(0.2)
        return self

    def __exit__(self, *exc):
        for p in self.procs:
            p.send_signal(signal.SIGTERM)
        for p in self.procs:
            p.wait()


def load_average():
    try:
        with open("/proc/loadavg") as f:
            return float(f.read().split()[0])
    except OSError:
        return None


def measure(opt):
    exe = os.path.join(opt.build, "bench/contention/zel5-contention")
    cores = opt.cores
    counts = thread_counts(cores) + ["default"]
    builds = [("this", None)] + ([("baseline", os.path.abspath(opt.baseline))] if opt.baseline else [])
    busy_levels = sorted({0, cores // 4, cores // 2} if not opt.busy else {int(k) for k in opt.busy.split(",")})
    results = {"cores": cores, "rounds": opt.rounds, "seconds": opt.seconds, "sizes": opt.sizes.split(","),
               "styles": opt.styles.split(","), "counts": [str(c) for c in counts], "busy": busy_levels,
               "builds": [b for b, _ in builds], "runs": []}
    for k in busy_levels:
        with Busy(exe, k):
            for r in range(opt.rounds):
                log("%d busy: round %d of %d (load average %s)" % (k, r + 1, opt.rounds, load_average()))
                for size in results["sizes"]:
                    for style in results["styles"]:
                        for threads in counts:
                            for build, lib in builds:
                                res = run_driver(exe, size, style, threads, opt.seconds, lib)
                                res.update({"busy": k, "round": r, "build": build, "size": size,
                                            "threads": str(threads), "load": load_average()})
                                results["runs"].append(res)
    if opt.paced:
        results["paced"] = []
        for r in range(opt.rounds):
            log("camera-paced: round %d of %d" % (r + 1, opt.rounds))
            for style in results["styles"]:
                for build, lib in builds:
                    res = run_driver(exe, opt.paced_size, style, "default", opt.paced_seconds, lib, pace=30)
                    res.update({"round": r, "build": build, "size": opt.paced_size})
                    results["paced"].append(res)
    return results


def medians(results, build="this"):
    """{(busy, size, style, threads): median fps} of one build's runs."""
    groups = {}
    for run in results["runs"]:
        if run["build"] == build:
            groups.setdefault((run["busy"], run["size"], run["style"], run["threads"]), []).append(run["fps"])
    return {key: statistics.median(v) for key, v in groups.items()}


def report(results, out_dir):
    cores = results["cores"]
    counts = results["counts"]
    fixed = [c for c in counts if c != "default"]
    med = medians(results)
    lines = []
    lines.append("Frames per second (median of %d rounds, %.1f s a run), %d cores; K busy processes beside "
                 "the library, each spinning on one core. 'default': ZEL5_DEVICE_THREADS unset. "
                 "Load average during the runs: %s." %
                 (results["rounds"], results["seconds"], cores, load_range(results["runs"])))
    lines.append("")
    lines.append("| size | style | K busy | " + " | ".join("%s threads" % c for c in counts) +
                 " | default / best | worst n / best below n |")
    lines.append("|" + "---|" * (len(counts) + 5))
    checks = []
    for size in results["sizes"]:
        for style in results["styles"]:
            for k in results["busy"]:
                vals = {c: med.get((k, size, style, c)) for c in counts}
                if any(v is None for v in vals.values()):
                    continue
                best = max(vals[c] for c in fixed)
                default_ratio = vals["default"] / best
                # Throughput does not fall as threads are added: every count
                # against the best of the counts below it.
                worst = min((vals[c] / max(vals[d] for d in fixed[:i]) for i, c in enumerate(fixed) if i > 0),
                            default=1.0)
                checks.append((size, style, k, default_ratio, worst))
                lines.append("| %s | %s | %d | %s | %.2f | %.2f |" %
                             (size, style, k, " | ".join("%.0f" % vals[c] for c in counts), default_ratio, worst))
    lines.append("")
    lines.append("Held to: default / best >= 0.9 and worst n / best below n >= 0.8 with up to half the cores "
                 "busy: %s." % ("met everywhere" if all(d >= 0.9 and w >= 0.8 for *_, d, w in checks) else
                               "missed in %d of %d rows" % (sum(1 for *_, d, w in checks if d < 0.9 or w < 0.8),
                                                            len(checks))))
    # Outputs: the checksum of the first frames must be the same at every thread count and build.
    sums = {}
    for run in results["runs"]:
        sums.setdefault((run["size"], run["style"]), set()).add(run["checksum"])
    same = all(len(v) == 1 for v in sums.values())
    lines.append("Outputs: %s." % ("byte-identical at every thread count, busy level%s" %
                                   (" and build" if len(results["builds"]) > 1 else "") if same else
                                   "DIFFER: " + ", ".join("%s %s" % k for k, v in sums.items() if len(v) > 1)))
    if "baseline" in results["builds"]:
        base = medians(results, "baseline")
        lines.append("")
        lines.append("This build against the baseline, run for run interleaved (ratio of median fps):")
        lines.append("")
        lines.append("| size | style | K busy | " + " | ".join("%s threads" % c for c in counts) + " |")
        lines.append("|" + "---|" * (len(counts) + 3))
        for size in results["sizes"]:
            for style in results["styles"]:
                for k in results["busy"]:
                    row = []
                    for c in counts:
                        a, b = med.get((k, size, style, c)), base.get((k, size, style, c))
                        row.append("%.2f" % (a / b) if a and b else "")
                    lines.append("| %s | %s | %d | %s |" % (size, style, k, " | ".join(row)))
    if results.get("paced"):
        lines.append("")
        lines.append("Camera-paced caller (30 frames a second, default thread count, no busy processes): "
                     "the process's CPU time per frame, ms (median of the rounds):")
        lines.append("")
        lines.append("| size | style | " + " | ".join(results["builds"]) + " |")
        lines.append("|" + "---|" * (len(results["builds"]) + 2))
        for style in results["styles"]:
            row = []
            size = None
            for build in results["builds"]:
                v = [p["cpu_ms_per_frame"] for p in results["paced"] if p["style"] == style and p["build"] == build]
                size = next(p["size"] for p in results["paced"])
                row.append("%.2f" % statistics.median(v) if v else "")
            lines.append("| %s | %s | %s |" % (size, style, " | ".join(row)))
    text = "\n".join(lines)
    print(text)
    with open(os.path.join(out_dir, "contention.md"), "w") as f:
        f.write(text + "\n")
    plot(results, out_dir)


def load_range(runs):
    loads = [r["load"] for r in runs if r.get("load") is not None]
    return "%.1f to %.1f" % (min(loads), max(loads)) if loads else "unknown"


def plot(results, out_dir):
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        # Debian's matplotlib belongs to the system interpreter, which may not be this one.
        if os.path.exists(SYSTEM_PYTHON) and os.path.realpath(sys.executable) != os.path.realpath(SYSTEM_PYTHON) \
                and not os.environ.get("ZEL5_PLOT_CHILD"):
            subprocess.run([SYSTEM_PYTHON, os.path.abspath(__file__), "--report",
                            os.path.join(out_dir, "contention.json"), "--quiet"],
                           env=dict(os.environ, ZEL5_PLOT_CHILD="1"), stdout=subprocess.DEVNULL, check=False)
        else:
            log("matplotlib missing (apt-get install python3-matplotlib): no plot")
        return
    med = medians(results)
    base = medians(results, "baseline") if "baseline" in results["builds"] else {}
    fixed = [c for c in results["counts"] if c != "default"]
    panels = [(s, st) for s in results["sizes"] for st in results["styles"]]
    fig, axes = plt.subplots(1, len(panels), figsize=(4.2 * len(panels), 4.2), squeeze=False)
    for ax, (size, style) in zip(axes[0], panels):
        for i, k in enumerate(results["busy"]):
            xs = [int(c) for c in fixed if (k, size, style, c) in med]
            ys = [med[(k, size, style, c)] for c in fixed if (k, size, style, c) in med]
            line, = ax.plot(xs, ys, marker="o", label="%d busy" % k)
            d = med.get((k, size, style, "default"))
            if d:
                ax.axhline(d, color=line.get_color(), linestyle=":", linewidth=1)
            bx = [int(c) for c in fixed if (k, size, style, c) in base]
            if bx:
                ax.plot(bx, [base[(k, size, style, c)] for c in fixed if (k, size, style, c) in base],
                        color=line.get_color(), linestyle="--", linewidth=1, alpha=0.6,
                        label="%d busy, baseline" % k)
        ax.set_xscale("log", base=2)
        ax.set_xticks([int(c) for c in fixed])
        ax.set_xticklabels(fixed)
        ax.set_title("%s, %s style" % (size, style))
        ax.set_xlabel("device threads (dotted: default%s)" % (", dashed: baseline" if base else ""))
        ax.grid(alpha=0.3)
    axes[0][0].set_ylabel("frames per second")
    axes[0][0].legend(fontsize=8)
    fig.suptitle("Frame rate with K of %d cores busy elsewhere (median of %d rounds)" %
                 (results["cores"], results["rounds"]))
    fig.tight_layout()
    path = os.path.join(out_dir, "contention.png")
    fig.savefig(path, dpi=100)
    log("plot: " + path)


def main():
    # An interrupted run still ends its busy processes (the Busy block's exit).
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build", help="build directory with bench/contention/zel5-contention")
    ap.add_argument("--baseline", help="directory of another build's libzel5_cm.so to interleave with")
    ap.add_argument("--out", default="bench-out", help="folder for the JSON, table and plot")
    ap.add_argument("--cores", type=int, default=len(os.sched_getaffinity(0)))
    ap.add_argument("--busy", help="busy process counts, e.g. 0,3,7 (default: 0, a quarter and half the cores)")
    ap.add_argument("--sizes", default="1920x1080,3840x2160")
    ap.add_argument("--styles", default="surface,host")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--seconds", type=float, default=1.0, help="length of one run")
    ap.add_argument("--paced", action="store_true", help="also the camera-paced CPU time per frame")
    ap.add_argument("--paced-size", default="1920x1080")
    ap.add_argument("--paced-seconds", type=float, default=3.0)
    ap.add_argument("--report", metavar="JSON", help="only print the table and plot of an earlier run")
    ap.add_argument("--quiet", action="store_true", help=argparse.SUPPRESS)
    opt = ap.parse_args()
    if opt.report:
        with open(opt.report) as f:
            results = json.load(f)
        if opt.quiet:
            sys.stdout = open(os.devnull, "w")
        report(results, os.path.dirname(opt.report) or ".")
        return
    os.makedirs(opt.out, exist_ok=True)
    results = measure(opt)
    with open(os.path.join(opt.out, "contention.json"), "w") as f:
        json.dump(results, f, indent=1)
    report(results, opt.out)


if __name__ == "__main__":
    main()
