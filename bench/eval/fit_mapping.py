#!/usr/bin/python3
"""Fits the global part of the noise-to-records mapping of the `auto` preset.

Once the similarity record follows the noise curve class by class (d_slopes = K / D_c,
d_top = T, with D_c the mean colour difference a static pixel of class c shows), two
record fields are left whose best value still moves with the noise level:

  bc.tune_sensitivity          below 32 the confidence never reaches 0 (the similarity is
                               capped at 4095), so every pixel keeps a little blending: it
                               pays at high noise and costs ghosting at low noise;
  blend.max_recursive_similarity  the blend rounds (r - c) * w to whole levels, so once n
                               frames are averaged the output no longer moves for
                               |c - r| <= n / 2: n must stay near 3 sigma or the output
                               freezes a noisy value.

Input: a JSON list of cases, each
  {"name": str, "sigma": [16 full-resolution luma sigmas per brightness class],
   "share": [16 block counts of the classes in the picture],
   "grid": {"SENS,MAXREC": mean luma PSNR, ...}}
(the scan of every pair on a grid, made with the real library on clips of known noise).

Model fitted:
  s_ref = share-weighted mean of sigma over the classes
  sens  = S_HI for s_ref <= X_LO, S_LO for s_ref >= X_HI, linear between (rounded)
  max_recursive_similarity = round(share-weighted mean of clamp(G * sigma_c, 7, 31)),
                             4, 8 and 16 moved up by one
The loss of a case is its best PSNR on the grid minus the PSNR at the model's pair (PSNR
interpolated bilinearly between grid points). Prints the fitted constants, the loss per
case and as mean / worst, and writes them as JSON with --out.

    /usr/bin/python3 fit_mapping.py scan_cases.json --out mapping_fit.json

Standard library and numpy only.
"""
import argparse
import itertools
import json

import numpy as np

AVOID = (4, 8, 16)


def load(path):
    cases = json.load(open(path))
    for c in cases:
        keys = [tuple(int(v) for v in k.split(",")) for k in c["grid"]]
        sens = sorted({k[0] for k in keys})
        recs = sorted({k[1] for k in keys})
        table = np.full((len(sens), len(recs)), np.nan)
        for k, v in c["grid"].items():
            s, m = (int(x) for x in k.split(","))
            table[sens.index(s), recs.index(m)] = v
        c["_sens"], c["_recs"], c["_table"] = np.array(sens, float), np.array(recs, float), table
        c["_best"] = float(np.nanmax(table))
        c["sigma"] = np.asarray(c["sigma"], float)
        c["share"] = np.asarray(c["share"], float)
    return cases


def interp(c, s, m):
    """Bilinear PSNR at (s, m), clamped to the grid."""
    S, R, t = c["_sens"], c["_recs"], c["_table"]
    s = min(max(s, S[0]), S[-1])
    m = min(max(m, R[0]), R[-1])
    i = min(np.searchsorted(S, s, side="right") - 1, len(S) - 2)
    j = min(np.searchsorted(R, m, side="right") - 1, len(R) - 2)
    fs = (s - S[i]) / (S[i + 1] - S[i])
    fm = (m - R[j]) / (R[j + 1] - R[j])
    return ((1 - fs) * (1 - fm) * t[i, j] + fs * (1 - fm) * t[i + 1, j] + (1 - fs) * fm * t[i, j + 1]
            + fs * fm * t[i + 1, j + 1])


def s_ref(c):
    w = c["share"]
    return float(np.sum(c["sigma"] * w) / np.sum(w))


def sens_model(x, p):
    x_lo, x_hi, s_hi, s_lo = p
    return float(round(np.interp(x, [x_lo, x_hi], [s_hi, s_lo])))


def maxrec_model(c, g):
    per = np.clip(g * c["sigma"], 7, 31)
    m = int(round(float(np.sum(per * c["share"]) / np.sum(c["share"]))))
    return m + 1 if m in AVOID else m


def losses(cases, sp, g):
    return np.array([c["_best"] - interp(c, sens_model(s_ref(c), sp), maxrec_model(c, g)) for c in cases])


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("cases")
    ap.add_argument("--out", default="")
    a = ap.parse_args()
    cases = load(a.cases)
    best = None
    for x_lo, x_hi, g in itertools.product([3, 4, 5, 6, 8], [8, 10, 12, 15, 20, 30], np.arange(2.0, 4.61, 0.1)):
        if x_hi <= x_lo:
            continue
        for s_lo in (28, 30):
            sp = (x_lo, x_hi, 32, s_lo)
            L = losses(cases, sp, g)
            key = (L.mean() + 0.25 * L.max(), L.mean(), L.max())
            if best is None or key < best[0]:
                best = (key, sp, float(g))
    (_, mean, worst), sp, g = best
    print(f"sens: 32 up to sigma {sp[0]}, {sp[3]} from sigma {sp[1]}, linear between; max_rec gain {g:.1f}")
    print(f"loss against the best grid pair: mean {mean:.3f} dB, worst {worst:.3f} dB over {len(cases)} cases")
    L = losses(cases, sp, g)
    for c, l in sorted(zip(cases, L), key=lambda t: -t[1]):
        print(f"  {c['name']:28s} s_ref {s_ref(c):5.2f}  sens {sens_model(s_ref(c), sp):4.0f}  max_rec "
              f"{maxrec_model(c, g):3d}  loss {l:.3f}")
    if a.out:
        json.dump({"sens_points": [[sp[0], sp[2]], [sp[1], sp[3]]], "maxrec_gain": g, "mean_loss_db": mean,
                   "worst_loss_db": worst, "cases": len(cases)}, open(a.out, "w"), indent=1)


if __name__ == "__main__":
    main()
