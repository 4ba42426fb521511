/*
 * Checks the gain readouts the analyzer shows. formatGainDb is expected to round to tenths of a
 * dB, to read "0.0" for anything that rounds to zero, for positive gains and for NaN, and to
 * prefix real reductions with a typographic minus. LevelMatchDisplay maps the MATCH switch, the
 * learner's readiness and its learned value to one text. It repaints only when a key derived from
 * these changes, and draws that text through a SkinPainter right of an anchor point.
 */
#include "analyzer/LevelMatchDisplay.h"
#include "AnalyzerRig.h"

#include <gtest/gtest.h>

#include <cmath>

namespace korvane
{
namespace
{

// The Unicode minus sign U+2212, not the ASCII hyphen; negative readouts must match it exactly.
const juce::String minus = juce::String::charToString(juce::juce_wchar(0x2212));

TEST(GainText, ReadsZeroDownToMinusFiveHundredthsThenATrueMinus)
{
    EXPECT_EQ(formatGainDb(-0.04f), "0.0");
    // The boundary case: -0.05 still rounds to "0.0", and only values beyond it gain a minus.
    EXPECT_EQ(formatGainDb(-0.05f), "0.0");
    EXPECT_EQ(formatGainDb(-0.06f), minus + "0.1");
    EXPECT_EQ(formatGainDb(-4.2f), minus + "4.2");
    // Rounding carries into the next digit: -19.96 reads 20.0 in magnitude.
    EXPECT_EQ(formatGainDb(-19.96f), minus + "20.0");
    EXPECT_EQ(formatGainDb(-24.0f), minus + "24.0");
    // Positive values are not reductions, so they read zero rather than a plus sign.
    EXPECT_EQ(formatGainDb(3.0f), "0.0");
    EXPECT_EQ(formatGainDb(0.7f), "0.0");
    EXPECT_EQ(formatGainDb(std::nanf("")), "0.0");
}

TEST(LevelMatchDisplay, TextsFollowMatchAndTheLearnedValue)
{
    struct Case
    {
        bool lit, ready;
        float db;
        juce::String text;
    };
    const Case cases[] = {
        {false, true, 3.0f, ""},
        {true, false, 0.0f, "play to learn"},
        {true, true, 1.26f, "bypass +1.3 dB"},
        {true, true, 0.04f, "bypass 0.0 dB"},
        {true, true, 0.0f, "bypass 0.0 dB"},
        {true, true, -0.04f, "bypass 0.0 dB"},
        {true, true, -2.5f, "bypass " + minus + "2.5 dB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LevelMatchDisplay::textFor(c.lit, c.ready, c.db), c.text) << c.db;
}

TEST(LevelMatchDisplay, RepaintsOnlyWhenTheTextCouldChange)
{
    LevelMatchDisplay display;
    EXPECT_TRUE(display.update(false, false, 0.0f)); // first frame
    EXPECT_FALSE(display.update(false, true, 4.0f)); // MATCH off: the learner does not matter
    EXPECT_TRUE(display.update(true, false, 0.0f));  // MATCH switched on
    EXPECT_TRUE(display.update(true, true, 1.26f));
    // The key is the value in tenths of a dB: 1.26 gives 13.
    EXPECT_EQ(display.key(), 13);
    EXPECT_FALSE(display.update(true, true, 1.29f)); // same tenth of a dB
    // 1.29 and 1.25 both give key 13, so no repaint; 1.36 gives 14.
    EXPECT_FALSE(display.update(true, true, 1.25f));
    EXPECT_TRUE(display.update(true, true, 1.36f));
    EXPECT_TRUE(display.update(true, true, -2.5f));
    EXPECT_EQ(display.key(), -25);
    EXPECT_TRUE(display.update(false, true, -2.5f));
    // With MATCH off the key collapses to one constant, whatever the learned value.
    EXPECT_EQ(display.key(), LevelMatchDisplay::keyMatchOff);
}

TEST(LevelMatchDisplay, DrawsRightAnchoredLeftOfTheMatchButtonAndNothingWhileOff)
{
    juce::Image image(juce::Image::ARGB, 100, 100, true);
    juce::Graphics g(image);
    test::RecordingPainter off, on;
    LevelMatchDisplay::drawLevelMatchText(g, off, false, true, 1.0f);
    EXPECT_TRUE(off.texts.empty());
    LevelMatchDisplay::drawLevelMatchText(g, on, true, true, 1.0f);
    ASSERT_EQ(on.texts.size(), 1u);
    EXPECT_EQ(on.texts[0].text, "bypass +1.0 dB");
    // Coordinates are in the painter's unscaled frame; the test's Graphics carries no transform.
    EXPECT_EQ(on.texts[0].centre, juce::Point<float>(1906.0f, 76.0f));
    EXPECT_EQ(on.texts[0].xAnchor, 1.0f);
    EXPECT_EQ(on.texts[0].height, 19.0f);
}

} // namespace
} // namespace korvane
