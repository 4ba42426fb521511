#!/usr/bin/python3
"""Design the Track engine's stored minimum-phase low-pass filters and write engine/TrackFilterTaps.cpp.

Run from anywhere with Debian's numpy/scipy (python3-numpy, python3-scipy; the system interpreter, since
other Pythons on the path may lack them), adding -v to see the search:

    /usr/bin/python3 tools/filterdesign/design_track_filters.py

It takes a few minutes, prints the measured properties of each filter and rewrites the repository's
engine/TrackFilterTaps.cpp. The result is deterministic: rerunning it gives the same file.

Why this route: the DC group delay of a minimum-phase filter follows from its magnitude alone,
    delay = -(1/4pi) * integral over (0, pi) of ln R(w) / sin^2(w/2) dw,   R(w) = |H(w)|^2,
and R is linear in the autocorrelation r of the taps. So "least delay with the passband inside its mask, -3 dB
pinned, R below a stopband ceiling and R > 0" is a convex problem in r. It is solved with a small log-barrier
Newton method (QR-based steps: with a stopband near 1e-8 the normal equations lose too much precision), and
the taps are the minimum-phase spectral factor of R, found by folding the real cepstrum on a big FFT.
The least delay grows as the ceiling is lowered, so the ceiling is searched until the delay is the target:
any delay the band edges do not need goes into a deeper stopband.
"""

import os
import sys

import numpy as np
from scipy.linalg import solve_triangular
from scipy.signal import firwin

# factor, taps, passband edge (within 0.1 dB up to here), -3 dB point, stopband start, stopband limit (dB),
# DC delay (base samples). Frequencies are fractions of the base rate fs; the filter runs at factor * fs.
TARGETS = [
    (4, 200, 0.4545, 0.484, 0.600, -79.0, 1.67),
    (2, 88, 0.2405, 0.269, 0.329, -78.0, 2.75),
    (1, 75, 0.1095, 0.128, 0.166, -78.0, 5.57),
]

# Ripple allowed at the passband edge: inside 0.1 dB so that float rounding cannot break it.
PASS_DB = 0.09
# Below the edge the allowed ripple shrinks as (f / fpass)^2, down to PASS_FLOOR_DB. Without this the
# least-delay solution buys its DC delay with a bump just above DC, and the delay a few hundred hertz up is
# tenths of a sample longer than at DC; with it the group delay stays flat through the bass.
PASS_FLOOR_DB = 0.001
STOP_MARGIN_DB = 0.5  # design ceiling below the required stopband level, again for float rounding
GRID_DENSITY = 12     # frequency grid points per tap over [0, pi]
FLOOR = 0.02          # stopband |H|^2 kept above FLOOR * ceiling: keeps the zeros off the unit circle


def cos_matrix(w, n):
    """Rows map autocorrelation r[0..n-1] to R(w) = r0 + 2 sum r_k cos(k w)."""
    m = np.cos(np.outer(w, np.arange(n)))
    m[:, 1:] *= 2.0
    return m


def barrier_solve(x, G, h, lin=None, obj=None, t0=1.0, mu=15.0, gap=1e-7, stop=None):
    """Minimise t * (lin.x + obj(x)) - sum log(h - G x) by Newton steps for increasing t, until the duality
    gap bound is below gap or stop(x) holds. obj(x, need) returns (value, gradient, L) with Hessian L^T L.

    Steps come from a QR factor of the stacked square-root rows rather than the normal equations: with a
    stopband near 1e-8 the Hessian's condition number is beyond double precision.
    Returns (x, stopped_early).
    """
    lin = np.zeros(len(x)) if lin is None else lin

    def phi(x, t):
        sl = h - G @ x
        if sl.min() <= 0:
            return np.inf
        v = t * (lin @ x)
        if obj is not None:
            v += t * obj(x, False)[0]
        return v - np.sum(np.log(sl))

    t = t0
    while True:
        for _ in range(200):
            sl = h - G @ x
            g = t * lin + G.T @ (1.0 / sl)
            parts = [G / sl[:, None]]
            if obj is not None:
                _, og, ol = obj(x, True)
                g = g + t * og
                parts.append(np.sqrt(t) * ol)
            rf = np.linalg.qr(np.vstack(parts), mode='r')
            dx = solve_triangular(rf, solve_triangular(rf, -g, trans='T'))
            lam2 = -g @ dx
            a, p0 = 1.0, phi(x, t)
            # Centred once the predicted decrease is below what phi resolves in double precision.
            if lam2 / 2 < 1e-9 + 1e-12 * abs(p0):
                break
            while phi(x + a * dx, t) > p0 - 0.25 * a * lam2 and a > 1e-9:
                a *= 0.5
            if a <= 1e-9:
                break
            x = x + a * dx
            if stop is not None and stop(x):
                return x, True
        if len(h) / t < gap:
            return x, False
        t *= mu


def min_delay_autocorrelation(n, fpass, f3, fstop, stop_db):
    """Autocorrelation r[0..n-1] of the minimum-phase filter with the least DC delay whose squared magnitude
    R stays inside the passband mask up to fpass, is 1/2 at f3 and at most stop_db from fstop (frequencies in
    cycles per sample of the running rate). Returns (r, delay in samples)."""
    ng = GRID_DENSITY * n
    # Band edges are grid points, and the start of the stopband gets a finer grid: the response is steepest
    # there, and between coarse points it would dip below zero. DC is fixed by an equality instead.
    fine = fstop + np.arange(0.0, 3.0 / n, 0.125 / ng)
    f = np.union1d(np.linspace(0.0, 0.5, ng + 1)[1:], np.r_[fpass, fine])
    w = 2 * np.pi * f
    p, s = f <= fpass, f >= fstop
    tr = ~p & ~s
    ceiling = 10.0 ** (stop_db / 10.0)
    tol_db = np.maximum(PASS_DB * (f[p] / fpass) ** 2, PASS_FLOOR_DB)
    lo, hi = 10.0 ** (-tol_db / 10.0), 10.0 ** (tol_db / 10.0)
    top = 10.0 ** (PASS_DB / 10.0)  # no overshoot in the transition band either
    C = cos_matrix(w, n)

    # Equalities R(0) = 1 and R(f3) = 1/2, removed by working in their null space: r = rp + Z z.
    E = np.vstack([cos_matrix(np.array([0.0]), n), cos_matrix(np.array([2 * np.pi * f3]), n)])
    e = np.array([1.0, 0.5])
    rp = np.linalg.lstsq(E, e, rcond=None)[0]
    Z = np.linalg.svd(E)[2][2:].T
    CZ, Cr = C @ Z, C @ rp
    nz = Z.shape[1]

    # Inequalities G z <= h, each row scaled to order one.
    G = np.vstack([CZ[p] / hi[:, None], -CZ[p] / lo[:, None], CZ[tr] / top, -CZ[tr] / ceiling,
                   CZ[s] / ceiling, -CZ[s] / ceiling])
    h = np.concatenate([1.0 - Cr[p] / hi, -1.0 + Cr[p] / lo, 1.0 - Cr[tr] / top, Cr[tr] / ceiling,
                        1.0 - Cr[s] / ceiling, -FLOOR + Cr[s] / ceiling])

    wq = np.diff(np.r_[0.0, w]) / np.sin(w / 2) ** 2 / (4 * np.pi)  # delay integral, rectangle rule

    def dc_delay(z, need):
        R = CZ @ z + Cr
        if R.min() <= 0:
            return np.inf, None, None
        v = -np.sum(wq * np.log(R))
        if not need:
            return v, None, None
        return v, -CZ.T @ (wq / R), CZ * (np.sqrt(wq) / R)[:, None]

    # Phase one: a strictly feasible point, starting from the autocorrelation of a Kaiser low-pass.
    g0 = firwin(n, f3 + fstop, window=('kaiser', 9.0))  # cutoff mid-transition, in firwin's Nyquist units
    g0 /= g0.sum()
    z0 = Z.T @ (np.correlate(g0, g0, 'full')[n - 1:] - rp)
    s0 = (G @ z0 - h).max()
    s0 += abs(s0) * 0.1 + 1e-3
    # Minimise a common slack s over all rows until every row holds with some room.
    x, _ = barrier_solve(np.r_[z0, s0], np.hstack([G, -np.ones((len(h), 1))]), h,
                         lin=np.r_[np.zeros(nz), 1.0], t0=1.0 / abs(s0), gap=1e-12,
                         stop=lambda x: x[-1] < -2e-3)
    if x[-1] >= 0:
        raise RuntimeError('band constraints infeasible')

    # Phase two: least DC delay.
    z, _ = barrier_solve(x[:-1], G, h, obj=dc_delay, gap=1e-5)
    return rp + Z @ z, dc_delay(z, False)[0]


def spectral_factor(r, nfft=1 << 18):
    """Minimum-phase h with |H|^2 = R, by folding the real cepstrum of 0.5 ln R."""
    n = len(r)
    full = np.zeros(nfft)
    full[:n] = r
    full[nfft - n + 1:] = r[1:][::-1]
    R = np.fft.fft(full).real
    if R.min() <= 0:
        raise RuntimeError('squared magnitude not positive')
    c = np.fft.ifft(0.5 * np.log(R)).real
    fold = np.zeros(nfft)
    fold[0] = c[0]
    fold[1:nfft // 2] = 2 * c[1:nfft // 2]
    fold[nfft // 2] = c[nfft // 2]
    h = np.fft.ifft(np.exp(np.fft.fft(fold))).real
    tail = np.abs(h[n:]).max() / np.abs(h).max()
    if tail > 1e-5:
        raise RuntimeError('spectral factor longer than %d taps (tail %.2e)' % (n, tail))
    return h[:n]


def to_float_taps(h):
    """Round to float and put the rounding residue on the peak tap, so the float taps sum to 1."""
    hf = (h / h.sum()).astype(np.float32)
    k = int(np.argmax(hf))
    hf[k] = np.float32(hf[k] + (1.0 - hf.astype(np.float64).sum()))
    return hf


def group_delay(h, factor, f):
    """Group delay in base samples at f (fraction of the base rate)."""
    e = np.exp(-2j * np.pi * f / factor * np.arange(len(h)))
    return ((np.arange(len(h)) * h) @ e / (h @ e)).real / factor


def measure(h, factor, fpass, fstop, nfft=1 << 17):
    h = np.asarray(h, dtype=np.float64)
    H = np.fft.rfft(h, nfft)
    f = np.arange(len(H)) / nfft * factor  # in units of the base rate
    mag = 20 * np.log10(np.abs(H) / abs(H[0]))
    first = lambda mask: f[np.argmax(mask)]
    return {
        'pass_edge': first(np.abs(mag) > 0.1),
        'pass_dev': np.abs(mag[f <= fpass]).max(),
        'f3': first(mag < -3.0),
        'f60': first(mag < -60.0),
        'stop': mag[f >= fstop].max(),
        'delay': (np.arange(len(h)) @ h) / h.sum() / factor,
        'delay_bass': group_delay(h, factor, 0.01),
        'peak': int(np.argmax(h)),
        'sum': h.sum(),
        'mag': mag,
        'f': f,
    }


def design(factor, n, fpass, f3, fstop, stop_db, delay, verbose=False):
    """Minimum-phase taps meeting the band targets with the given DC delay (base samples), using the spare
    delay for a deeper stopband: the least-delay filter's delay grows as its stopband ceiling is lowered, so
    the ceiling is searched (secant steps on dB) until that delay matches. Returns (taps, ceiling dB)."""
    target = delay * factor  # in samples of the running rate

    def solve(ceiling_db):
        r = min_delay_autocorrelation(n, fpass / factor, f3 / factor, fstop / factor, ceiling_db)[0]
        h = spectral_factor(r)
        got = (np.arange(n) @ h) / h.sum()
        if verbose:
            print('    ceiling %.3f dB -> delay %.4f (target %.4f)' % (ceiling_db, got, target), flush=True)
        return h, got

    a = stop_db - STOP_MARGIN_DB
    ha, da = solve(a)
    if da >= target:
        print('    target delay unreachable with %d taps; least delay is %.4f' % (n, da / factor))
        return ha, a
    b = a - 10.0
    hb, db = solve(b)
    for _ in range(20):
        if abs(db - target) < 2e-3:
            break
        c = b + (target - db) * (b - a) / (db - da)
        c = min(c, stop_db - STOP_MARGIN_DB)
        a, da = b, db
        b = c
        hb, db = solve(b)
    return hb, b


CPP_HEADER = """// Generated by tools/filterdesign/design_track_filters.py; edit that script, not this file.
// Minimum-phase low-pass taps of the Track engine, one per oversampling factor.

#include "TrackFilterTaps.h"

#include <array>

namespace korvane
{
namespace
{
"""

CPP_FOOTER = """}} // namespace

std::span<const float> trackFilterTaps(int factor) noexcept
{{
    switch (factor)
    {{
{cases}
    default:
        return {{}};
    }}
}}

}} // namespace korvane
"""


def float_literal(v):
    """Nine significant digits round-trip a float; keep a '.' or exponent so the f suffix stays valid."""
    text = '%.9g' % float(v)
    if '.' not in text and 'e' not in text:
        text += '.0'
    return text + 'f'


def cpp_array(name, taps):
    lines = ['constexpr std::array<float, %d> %s{' % (len(taps), name)]
    per_line = 6
    for i in range(0, len(taps), per_line):
        chunk = ', '.join(float_literal(v) for v in taps[i:i + per_line])
        lines.append('    ' + chunk + ',')
    lines.append('};')
    return '\n'.join(lines) + '\n'


def main():
    verbose = '-v' in sys.argv
    here = os.path.dirname(os.path.abspath(__file__))
    out_path = os.path.normpath(os.path.join(here, '..', '..', 'engine', 'TrackFilterTaps.cpp'))
    arrays, cases = [], []
    for factor, n, fpass, f3, fstop, stop_db, delay in TARGETS:
        print('factor %d, %d taps' % (factor, n), flush=True)
        h, ceiling_db = design(factor, n, fpass, f3, fstop, stop_db, delay, verbose)
        taps = to_float_taps(h)
        m = measure(taps, factor, fpass, fstop)
        print('    -0.1 dB edge %.4f fs (target %.4f), max passband deviation %.3f dB'
              % (m['pass_edge'], fpass, m['pass_dev']))
        print('    -3 dB at %.4f fs (target %.4f)' % (m['f3'], f3))
        print('    -60 dB at %.4f fs' % m['f60'])
        print('    design stopband ceiling %.2f dB' % ceiling_db)
        print('    worst stopband from %.3f fs: %.2f dB (limit %.1f)' % (fstop, m['stop'], stop_db))
        print('    group delay %.3f base samples at DC (target %.2f), %.3f at 0.01 fs'
              % (m['delay'], delay, m['delay_bass']))
        print('    peak tap %d, first taps %s, sum %.9f'
              % (m['peak'], ' '.join('%.5f' % v for v in taps[:3]), m['sum']))
        name = 'taps%dx' % factor
        arrays.append(cpp_array(name, taps))
        cases.append('    case %d:\n        return %s;' % (factor, name))
    with open(out_path, 'w') as out:
        out.write(CPP_HEADER + '\n'.join(arrays) + CPP_FOOTER.format(cases='\n'.join(cases)))
    print('wrote', out_path)


if __name__ == '__main__':
    main()
