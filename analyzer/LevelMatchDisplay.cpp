/*
 * Turns the MATCH state and the learned bypass offset into a small integer key and a line of text.
 * update compares the key with the previous one, so a box repaint follows only a change in what
 * would be shown.
 */
#include "analyzer/LevelMatchDisplay.h"

#include <algorithm>
#include <cmath>

namespace korvane
{

int LevelMatchDisplay::keyFor(bool matchLit, bool learnedReady, float learnedDb) noexcept
{
    if (!matchLit)
        return keyMatchOff;
    if (!learnedReady)
        return keyNotLearned;
    // Example: 1.26 dB gives key 13 (12.6 rounded). Clamping to ±30 dB keeps keys within ±300,
    // clear of the two sentinel keys.
    const float db = std::isfinite(learnedDb) ? std::clamp(learnedDb, -30.0f, 30.0f) : 0.0f;
    return static_cast<int>(std::lround(db * 10.0f));
}

juce::String LevelMatchDisplay::textFor(bool matchLit, bool learnedReady, float learnedDb)
{
    if (!matchLit)
        return {};
    if (!learnedReady)
        return "play to learn";
    const float v = std::isfinite(learnedDb) ? learnedDb : 0.0f;
    // Values of 0.05 or more get a plus sign; anything smaller goes through formatGainDb.
    const auto number = v >= 0.05f ? "+" + juce::String(v, 1) : formatGainDb(v);
    return "bypass " + number + " dB";
}

bool LevelMatchDisplay::update(bool matchLit, bool learnedReady, float learnedDb) noexcept
{
    const int next = keyFor(matchLit, learnedReady, learnedDb);
    if (next == lastKey_)
        return false;
    lastKey_ = next;
    return true;
}

void LevelMatchDisplay::drawLevelMatchText(juce::Graphics& g, SkinPainter& painter, bool matchLit,
                                           bool learnedReady, float learnedDb)
{
    const auto text = textFor(matchLit, learnedReady, learnedDb);
    if (text.isEmpty())
        return;
    painter.drawSkinText(g, text, {box.getRight(), 76.0f}, 19.0f, palette::buttonBlue, 0.45f, 1.0f);
}

} // namespace korvane
