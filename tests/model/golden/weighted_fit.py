#!/usr/bin/env python3
"""Reference values for the weighted affine fits, computed once and pasted into
tests/model/WeightedFitGoldenTest.cpp.

The fits are written here as what they are meant to be, not as the program computes
them: a weighted linear least-squares problem

    minimise  sum_i w_i * (t_i - b0 - b1 * s1_i - b2 * s2_i)^2

solved through its uncentred 3 x 3 normal equations with Gaussian elimination and
partial pivoting, in 60-digit decimal arithmetic. The weights are
w_i = (d_i + 1e-4)^-p1 * weight_i^-p2 with d_i the distance between the evaluated
position and point i (degrees with the longitude scaled by the cosine of the evaluated
latitude, or pixels). Every input double is converted exactly.

Run: python3 tests/model/golden/weighted_fit.py
"""
from decimal import Decimal as D, getcontext

getcontext().prec = 60

PI = D("3.14159265358979323846264338327950288419716939937510582097494")


def cos(x):
    # Taylor series; the arguments here are below 1.6 in magnitude.
    x = x % (2 * PI)
    term, total, k = D(1), D(1), 0
    while True:
        k += 2
        term = -term * x * x / (k * (k - 1))
        if abs(term) < D(10) ** -70:
            return total
        total += term


def power(base, exponent):
    return (D(exponent) * base.ln()).exp()


def solve(a, b):
    n = len(b)
    m = [row[:] + [b[i]] for i, row in enumerate(a)]
    for c in range(n):
        p = max(range(c, n), key=lambda r: abs(m[r][c]))
        m[c], m[p] = m[p], m[c]
        for r in range(c + 1, n):
            f = m[r][c] / m[c][c]
            for k in range(c, n + 1):
                m[r][k] -= f * m[c][k]
    x = [D(0)] * n
    for r in range(n - 1, -1, -1):
        x[r] = (m[r][n] - sum(m[r][k] * x[k] for k in range(r + 1, n))) / m[r][r]
    return x


def weighted_fit(src, dst, q, scale2, weights, p1, p2):
    """src, dst: lists of (a, b); q: evaluated position; returns dst-side (a, b)."""
    w = []
    for (s1, s2), wt in zip(src, weights):
        d = ((q[0] - s1) ** 2 + ((q[1] - s2) * scale2) ** 2).sqrt() + D("1e-4")
        w.append(power(d, -p1) * power(wt, -p2))
    X = [[D(1), s1, s2] for s1, s2 in src]
    ata = [[sum(wi * r[i] * r[j] for wi, r in zip(w, X)) for j in range(3)] for i in range(3)]
    out = []
    for k in range(2):
        atb = [sum(wi * r[i] * t[k] for wi, r, t in zip(w, X, dst)) for i in range(3)]
        beta = solve(ata, atb)
        out.append(beta[0] + beta[1] * q[0] + beta[2] * q[1])
    return out


# x, y, lat, lon, weight: a hand-drawn map, not an affine image of the earth.
POINTS = [
    (120.0, 80.0, 46.5312, 7.4105, 3.0),
    (1830.0, 140.0, 46.5288, 7.4712, 12.5),
    (960.0, 720.0, 46.5125, 7.4420, 1.0),
    (300.0, 1390.0, 46.4911, 7.4188, 27.0),
    (1710.0, 1250.0, 46.4968, 7.4655, 6.0),
    (1100.0, 1620.0, 46.4830, 7.4471, 17.0),
    (520.0, 600.0, 46.5170, 7.4260, 9.5),
]
SETTINGS = [(4.0, 2.0), (2.0, 4.0), (3.0, 1.0), (2.5, 1.5)]
GEO = [(46.505, 7.435), (46.53, 7.47), (46.47, 7.40)]
PICTURE = [(800.0, 500.0), (1500.0, 1500.0), (-200.0, 1800.0)]


def dec(v):
    return D(v)


def fit_geo_to_picture(pts, g, p1, p2):
    lat, lon = dec(g[0]), dec(g[1])
    c = cos(lat * PI / 180)
    return weighted_fit([(dec(p[2]), dec(p[3])) for p in pts], [(dec(p[0]), dec(p[1])) for p in pts],
                        (lat, lon), c, [dec(p[4]) for p in pts], p1, p2)


def fit_picture_to_geo(pts, q, p1, p2):
    return weighted_fit([(dec(p[0]), dec(p[1])) for p in pts], [(dec(p[2]), dec(p[3])) for p in pts],
                        (dec(q[0]), dec(q[1])), D(1), [dec(p[4]) for p in pts], p1, p2)


def f(v):
    return format(float(v), ".17g")


print("// geo to picture: p1, p2, lat, lon -> x, y")
for p1, p2 in SETTINGS:
    for g in GEO:
        x, y = fit_geo_to_picture(POINTS, g, p1, p2)
        print(f"{{{p1}, {p2}, {g[0]}, {g[1]}, {f(x)}, {f(y)}}},")
print("// picture to geo: p1, p2, x, y -> lat, lon")
for p1, p2 in SETTINGS:
    for q in PICTURE:
        lat, lon = fit_picture_to_geo(POINTS, q, p1, p2)
        print(f"{{{p1}, {p2}, {q[0]}, {q[1]}, {f(lat)}, {f(lon)}}},")
print("// leave-one-out residuals per setting, then the average; then metres per pixel")
for p1, p2 in SETTINGS:
    errors = []
    for i, p in enumerate(POINTS):
        others = POINTS[:i] + POINTS[i + 1:]
        x, y = fit_geo_to_picture(others, (p[2], p[3]), p1, p2)
        errors.append(((x - dec(p[0])) ** 2 + (y - dec(p[1])) ** 2).sqrt())
    avg = sum(errors) / len(errors)
    mlat = sum(dec(p[2]) for p in POINTS) / len(POINTS)
    mlon = sum(dec(p[3]) for p in POINTS) / len(POINTS)
    # The centroid as the program holds it: a double.
    mlat, mlon = dec(float(mlat)), dec(float(mlon))
    px, py = fit_geo_to_picture(POINTS, (float(mlat), float(mlon)), p1, p2)
    cm = cos(mlat * PI / 180)
    G = sum(6371000 * ((((mlon - dec(p[3])) * PI / 180) ** 2) * cm * cm + ((mlat - dec(p[2])) * PI / 180) ** 2).sqrt()
            for p in POINTS)
    P = sum(((px - dec(p[0])) ** 2 + (py - dec(p[1])) ** 2).sqrt() for p in POINTS)
    print(f"{{{p1}, {p2}, {{{', '.join(f(e) for e in errors)}}}, {f(avg)}, {f(G / P)}}},")


def loo_errors(pts, p1, p2):
    out = []
    for i, p in enumerate(pts):
        others = pts[:i] + pts[i + 1:]
        x, y = fit_geo_to_picture(others, (p[2], p[3]), p1, p2)
        out.append(((x - dec(p[0])) ** 2 + (y - dec(p[1])) ** 2).sqrt())
    return out


print("// automatic weights: p1, p2 -> weights after the first pass, average error after the second")
for p1, p2 in [(4.0, 2.0), (1.0, 1.0), (6.5, 6.5)]:
    reset = [(p[0], p[1], p[2], p[3], 17.0) for p in POINTS]
    weights = [max(5.0, float(e)) for e in loo_errors(reset, p1, p2)]
    weighted = [(p[0], p[1], p[2], p[3], w) for p, w in zip(POINTS, weights)]
    errors = loo_errors(weighted, p1, p2)
    print(f"{{{p1}, {p2}, {{{', '.join(f(w) for w in weights)}}}, {f(sum(errors) / len(errors))}}},")
print("// the same pairs without automatic weights: average error")
for p1, p2 in [(4.0, 2.0), (1.0, 1.0), (6.5, 6.5)]:
    errors = loo_errors(POINTS, p1, p2)
    print(f"{{{p1}, {p2}, {f(sum(errors) / len(errors))}}},")
