// SPDX-License-Identifier: GPL-3.0-or-later
// How far apart two 8-bit sRGB colours look: CIELAB (D65) and the CIEDE2000
// colour difference, for measuring pictures against each other.
#pragma once
#include <cmath>
#include <cstdint>

namespace quality {

struct Lab {
    double L, a, b;
};

// One 8-bit sRGB component as linear light, 0..1.
inline double Linear(uint8_t v) {
    double c = v / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

inline Lab LabOf(uint8_t r8, uint8_t g8, uint8_t b8) {
    double r = Linear(r8), g = Linear(g8), b = Linear(b8);
    // sRGB primaries to XYZ, relative to the D65 white point.
    double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047;
    double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
    double z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / 1.08883;
    auto f = [](double t) {
        const double d = 6.0 / 29.0;
        return t > d * d * d ? std::cbrt(t) : t / (3 * d * d) + 4.0 / 29.0;
    };
    double fx = f(x), fy = f(y), fz = f(z);
    return {116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

// CIEDE2000 with the parametric factors kL = kC = kH = 1.
inline double DeltaE2000(const Lab& p, const Lab& q) {
    const double Pi = 3.14159265358979323846;
    auto rad = [Pi](double deg) { return deg * Pi / 180.0; };
    auto deg = [Pi](double r) { return r * 180.0 / Pi; };
    auto pow7 = [](double v) { return v * v * v * v * v * v * v; };
    const double p25 = pow7(25.0);

    double cMean = (std::hypot(p.a, p.b) + std::hypot(q.a, q.b)) / 2;
    double g = 0.5 * (1 - std::sqrt(pow7(cMean) / (pow7(cMean) + p25)));
    double a1 = (1 + g) * p.a, a2 = (1 + g) * q.a;
    double c1 = std::hypot(a1, p.b), c2 = std::hypot(a2, q.b);
    auto hue = [&deg](double b, double a) {
        if (a == 0 && b == 0) return 0.0;
        double h = deg(std::atan2(b, a));
        return h < 0 ? h + 360 : h;
    };
    double h1 = hue(p.b, a1), h2 = hue(q.b, a2);

    double dL = q.L - p.L, dC = c2 - c1, dh = 0;
    if (c1 * c2 != 0) {
        dh = h2 - h1;
        if (dh > 180) dh -= 360;
        else if (dh < -180) dh += 360;
    }
    double dH = 2 * std::sqrt(c1 * c2) * std::sin(rad(dh / 2));

    double lMean = (p.L + q.L) / 2, cMean2 = (c1 + c2) / 2, hMean = h1 + h2;
    if (c1 * c2 != 0) {
        if (std::abs(h1 - h2) <= 180) hMean = (h1 + h2) / 2;
        else if (h1 + h2 < 360) hMean = (h1 + h2 + 360) / 2;
        else hMean = (h1 + h2 - 360) / 2;
    }
    double t = 1 - 0.17 * std::cos(rad(hMean - 30)) + 0.24 * std::cos(rad(2 * hMean)) +
               0.32 * std::cos(rad(3 * hMean + 6)) - 0.20 * std::cos(rad(4 * hMean - 63));
    double dTheta = 30 * std::exp(-((hMean - 275) / 25) * ((hMean - 275) / 25));
    double rc = 2 * std::sqrt(pow7(cMean2) / (pow7(cMean2) + p25));
    double l50 = (lMean - 50) * (lMean - 50);
    double sl = 1 + 0.015 * l50 / std::sqrt(20 + l50);
    double sc = 1 + 0.045 * cMean2;
    double sh = 1 + 0.015 * cMean2 * t;
    double rt = -std::sin(rad(2 * dTheta)) * rc;
    double l = dL / sl, c = dC / sc, h = dH / sh;
    return std::sqrt(l * l + c * c + h * h + rt * c * h);
}

}  // namespace quality
