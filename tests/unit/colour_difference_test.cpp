// SPDX-License-Identifier: GPL-3.0-or-later
// The colour difference that the quality benchmark reports.
#include <gtest/gtest.h>

#include "tools/quality/colour_difference.h"

namespace {

using quality::Lab;

TEST(ColourDifference, Ciede2000MatchesThePublishedPairs) {
    // Pairs and differences from Sharma, Wu and Dalal's CIEDE2000 test data:
    // hue across the a axis, the blue region's rotation term, lightness at the
    // ends of the scale.
    struct Case {
        Lab p, q;
        double dE;
    } cases[] = {
        {{50, 2.6772, -79.7751}, {50, 0, -82.7485}, 2.0425},
        {{50, 3.1571, -77.2803}, {50, 0, -82.7485}, 2.8615},
        {{50, 2.8361, -74.0200}, {50, 0, -82.7485}, 3.4412},
        {{50, -1.3802, -84.2814}, {50, 0, -82.7485}, 1.0000},
        {{50, 0, 0}, {50, -1, 2}, 2.3669},
        {{50, -1, 2}, {50, 0, 0}, 2.3669},
        {{50, 2.5, 0}, {73, 25, -18}, 27.1492},
        {{50, 2.5, 0}, {61, -5, 29}, 22.8977},
        {{50, 2.5, 0}, {56, -27, -3}, 31.9030},
        {{50, 2.5, 0}, {58, 24, 15}, 19.4535},
        {{50, 2.5, 0}, {50, 3.1736, 0.5854}, 1.0000},
        {{60.2574, -34.0099, 36.2677}, {60.4626, -34.1751, 39.4387}, 1.2644},
        {{63.0109, -31.0961, -5.8663}, {62.8187, -29.7946, -4.0864}, 1.2630},
        {{35.0831, -44.1164, 3.7933}, {35.0232, -40.0716, 1.5901}, 1.8645},
        {{22.7233, 20.0904, -46.6940}, {23.0331, 14.9730, -42.5619}, 2.0373},
        {{90.9257, -0.5406, -0.9208}, {88.6381, -0.8985, -0.7239}, 1.5381},
        {{2.0776, 0.0795, -1.1350}, {0.9033, -0.0636, -0.5514}, 0.9082},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.p.L << ", " << c.p.a << ", " << c.p.b << ") to (" << c.q.L
                                        << ", " << c.q.a << ", " << c.q.b << ")");
        EXPECT_NEAR(quality::DeltaE2000(c.p, c.q), c.dE, 0.0001);
    }
}

TEST(ColourDifference, SrgbColoursHaveTheirKnownLabValues) {
    struct Case {
        uint8_t r, g, b;
        Lab lab;
    } cases[] = {
        {255, 255, 255, {100, 0, 0}},
        {0, 0, 0, {0, 0, 0}},
        {255, 0, 0, {53.24, 80.09, 67.20}},
        {0, 0, 255, {32.30, 79.19, -107.86}},
        {119, 119, 119, {50.03, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (int)c.r << ", " << (int)c.g << ", " << (int)c.b);
        Lab lab = quality::LabOf(c.r, c.g, c.b);
        EXPECT_NEAR(lab.L, c.lab.L, 0.01);
        EXPECT_NEAR(lab.a, c.lab.a, 0.01);
        EXPECT_NEAR(lab.b, c.lab.b, 0.01);
    }
}

}  // namespace
