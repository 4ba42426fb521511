/*
 * Tests the ModelCoefficients record: every accepted key must write exactly one stored element,
 * keys of unread values must be accepted without writing anything, and malformed keys must be
 * refused with nothing written. A freshly constructed record must hold the built-in table's values
 * laid over the construction defaults. The two helpers view the record as a flat array of doubles
 * and list which indices differ, so every test can check exactly what a call touched.
 */
#include "engine/ModelCoefficients.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace korvane
{
namespace
{

// valuesOf and changedIndices copy the record byte for byte into a double array, so index i means
// the i-th double only when there is no padding; this check stops the build instead.
static_assert(sizeof(ModelCoefficients) == ModelCoefficients::valueCount * sizeof(double),
              "the record is exactly its values, no padding");

// The record viewed as its values, in declaration order.
std::vector<double> valuesOf(const ModelCoefficients& c)
{
    std::vector<double> v(ModelCoefficients::valueCount);
    // Copying bytes into a vector is well defined for any layout that meets the static_assert, and
    // it keeps the declaration order of the fields.
    std::memcpy(v.data(), &c, sizeof(c));
    return v;
}

// Indices whose bit patterns differ (NaN compares equal to NaN here).
std::vector<int> changedIndices(const ModelCoefficients& a, const ModelCoefficients& b)
{
    std::vector<int> changed;
    const auto va = valuesOf(a), vb = valuesOf(b);
    // Comparing bit patterns rather than using == keeps a NaN default, such as preSatU[1], from
    // reading as changed in every comparison.
    for (int i = 0; i < ModelCoefficients::valueCount; ++i)
        if (std::memcmp(&va[i], &vb[i], sizeof(double)) != 0)
            changed.push_back(i);
    return changed;
}

TEST(ModelCoefficients, AcceptedKeysSetExactlyTheirOwnElement)
{
    struct Case
    {
        const char* key;
        // Each case sets exactly one of the two: plain points to a scalar member, and element
        // returns the address of one array entry, which a data-member pointer cannot name.
        double ModelCoefficients::*plain;
        const double* (*element)(const ModelCoefficients&);
    };
    const Case cases[] = {
        {"lnRho12", nullptr, [](const ModelCoefficients& c) { return &c.lnRho[12]; }},
        {"lnRho0", nullptr, [](const ModelCoefficients& c) { return &c.lnRho[0]; }},
        {"lnRhoAll0", nullptr, [](const ModelCoefficients& c) { return &c.lnRhoAll[0]; }},
        {"a4", nullptr, [](const ModelCoefficients& c) { return &c.a[4]; }},
        {"b0", nullptr, [](const ModelCoefficients& c) { return &c.b[0]; }},
        {"gapC11", nullptr, [](const ModelCoefficients& c) { return &c.gapC[11]; }},
        {"railDb4", nullptr, [](const ModelCoefficients& c) { return &c.railDb[4]; }},
        {"preSatU1", nullptr, [](const ModelCoefficients& c) { return &c.preSatU[1]; }},
        {"clipN1", nullptr, [](const ModelCoefficients& c) { return &c.clipN[1]; }},
        {"preFadeV5", nullptr, [](const ModelCoefficients& c) { return &c.preFadeV[5]; }},
        {"kZ4", nullptr, [](const ModelCoefficients& c) { return &c.kZ[4]; }},
        {"kZb", &ModelCoefficients::kZb, nullptr},
        {"kneeAll", &ModelCoefficients::kneeAll, nullptr},
        {"clipGateDb", &ModelCoefficients::clipGateDb, nullptr},
        {"idle", &ModelCoefficients::idle, nullptr},
    };
    for (const auto& tc : cases)
    {
        SCOPED_TRACE(tc.key);
        // Each case starts from two fresh records, so one case's write cannot carry over into the
        // next.
        const ModelCoefficients before;
        ModelCoefficients after;
        EXPECT_TRUE(after.setCoefficient(tc.key, 123.25));
        const double value = tc.plain != nullptr ? after.*tc.plain : *tc.element(after);
        EXPECT_EQ(value, 123.25);
        // One changed index means the write landed on its own element and touched no neighbour;
        // 123.25 is chosen so that it differs from the stored value for each listed key.
        EXPECT_EQ(changedIndices(before, after).size(), 1u);
    }
}

// Keys of values no stage reads are still accepted, so coefficient sets that carry them load.
TEST(ModelCoefficients, KeysOfUnreadValuesAreAcceptedAndChangeNothing)
{
    for (const char* key : {"zGainAll", "zThr"})
    {
        SCOPED_TRACE(key);
        const ModelCoefficients before;
        ModelCoefficients after;
        EXPECT_TRUE(after.setCoefficient(key, 7.0));
        // The key is recognised, but the record stays bit-for-bit the same.
        EXPECT_TRUE(changedIndices(before, after).empty());
    }
}

TEST(ModelCoefficients, RefusedKeysReturnFalseAndChangeNothing)
{
    // The refused keys include out-of-range indices (lnRho13, gapC12, kZ5), leading zeros
    // (lnRho012, a00), missing indices, wrong case, stray spaces, signs, and an index on a scalar
    // (kZb0).
    const char* refused[] = {"lnRho13", "lnRho012", "lnRho",      "kA-1",     "a",       "b",
                             "gapC12",  "Idle",     "",           "idle ",    "lnRho1x", "kZ5",
                             "a00",     "a0000",    "lnRhoAll13", "depthDb0", "depthV",  "kZb0",
                             "railDb",  "KA1",      "clipT2",     "a 1",      "+1",      "lnRho1 "};
    for (const char* key : refused)
    {
        SCOPED_TRACE(std::string("key '") + key + "'");
        const ModelCoefficients before;
        ModelCoefficients after;
        EXPECT_FALSE(after.setCoefficient(key, 7.0));
        // A refused key must not leave a partial write behind.
        EXPECT_TRUE(changedIndices(before, after).empty());
    }
}

TEST(ModelCoefficients, FreshRecordHoldsTheBuiltInValuesOverTheDefaults)
{
    const ModelCoefficients c;
    // Values the built-in table sets.
    EXPECT_EQ(c.lnRho[0], -13.899999999999995);
    EXPECT_EQ(c.lnRho[12], 4.879087015427644);
    EXPECT_EQ(c.idle, 0.04616370064247185);
    EXPECT_EQ(c.idleAll, -0.3279667483895728);
    EXPECT_EQ(c.kneeAll, 0.0332891902997491);
    EXPECT_EQ(c.lnRhoAll[0], -9.0);
    EXPECT_EQ(c.lnRhoAll[12], 5.59676);
    EXPECT_EQ(c.a[4], 0.059425720446766);
    EXPECT_EQ(c.b[3], 0.1687407335703864);
    EXPECT_EQ(c.tauAmin, 6.380056841726062e-07);
    EXPECT_EQ(c.kTz[2], 1.1898139672520966);
    EXPECT_EQ(c.gapC[11], 0.006890646125353228);
    EXPECT_EQ(c.rMaxAll, 3988.102866110645);
    EXPECT_EQ(c.gapT, 0.0655);
    // Values it leaves at the construction defaults.
    EXPECT_EQ(c.v0, 0.0);
    EXPECT_EQ(c.dv, 0.02);
    EXPECT_EQ(c.a[0], 0.0);
    EXPECT_EQ(c.b[0], 1.0);
    EXPECT_EQ(c.kA[0], 1.0);
    EXPECT_EQ(c.kTz[0], 1.0);
    EXPECT_EQ(c.kTz[4], 1.0);
    EXPECT_EQ(c.kZ[0], 1.0);
    EXPECT_EQ(c.railDb[0], 38.96);
    EXPECT_EQ(c.railDb[4], 42.98);
    EXPECT_EQ(c.capGrow, 0.08);
    EXPECT_EQ(c.clipT[1], 0.35);
    EXPECT_EQ(c.clipN[1], 8.0);
    EXPECT_EQ(c.preSatU[0], 24.0);
    // The default here is NaN, so it is checked with isnan; EXPECT_EQ would always fail on it.
    EXPECT_TRUE(std::isnan(c.preSatU[1]));
    EXPECT_EQ(c.depthV[5], 0.2);
    EXPECT_EQ(c.preFadeDb[5], -43.0);

    // Every row of the built-in table is accepted and changes its value, except the five rows that
    // restate their defaults (a0, kZ4, kTz1, kTz3, tauPkUpAll).
    ModelCoefficients probe = ModelCoefficients::constructionDefaults();
    // Every key in the built-in table must be one that setCoefficient accepts.
    for (const auto& row : ModelCoefficients::builtInTable)
        EXPECT_TRUE(probe.setCoefficient(row.key, row.value)) << row.key;
    // The five rows that restate their defaults add no difference, so 105 is the number of
    // elements the table actually moves away from the construction defaults.
    EXPECT_EQ(changedIndices(ModelCoefficients::constructionDefaults(), c).size(), 105u);
}

} // namespace
} // namespace korvane
