#pragma once

#include <juce_core/juce_core.h>

namespace korvane
{

// The candidate a mistyped name most likely meant, or an empty string when none is close: the
// fewest single-letter edits (ignoring case), within a third of the name's length, or a candidate
// that contains the typed name or is contained in it.
juce::String closestMatch(const juce::String& typed, const juce::StringArray& candidates);

// " (did you mean 'X'?)" for the closest candidate, or nothing.
juce::String didYouMean(const juce::String& typed, const juce::StringArray& candidates);

} // namespace korvane
