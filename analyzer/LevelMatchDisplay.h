#pragma once

#include "analyzer/SkinPainter.h"

#include <juce_graphics/juce_graphics.h>

namespace korvane
{

// The learned Bypass Level Match value as one line of text left of the MATCH button. The box is
// repainted only when its key changes: MATCH off, MATCH on with nothing learned yet, or the learned
// value in tenths of a dB.
class LevelMatchDisplay
{
  public:
    static inline const juce::Rectangle<float> box = panelRect(skin::levelMatchBox);
    static constexpr int keyMatchOff = -1000001;
    static constexpr int keyNotLearned = -1000000;

    static int keyFor(bool matchLit, bool learnedReady, float learnedDb) noexcept;
    // "play to learn", "bypass +1.3 dB", "bypass −2.5 dB"; empty while MATCH is off.
    static juce::String textFor(bool matchLit, bool learnedReady, float learnedDb);

    // Stores the frame's key; true when it differs from the last one, so the box needs a repaint.
    bool update(bool matchLit, bool learnedReady, float learnedDb) noexcept;
    int key() const noexcept { return lastKey_; }

    static void drawLevelMatchText(juce::Graphics& g, SkinPainter& painter, bool matchLit, bool learnedReady,
                                   float learnedDb);

  private:
    int lastKey_ = -2000000; // so that the first frame repaints the box
};

} // namespace korvane
