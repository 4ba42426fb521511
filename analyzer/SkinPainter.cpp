#include "analyzer/SkinPainter.h"

#include <cmath>

namespace korvane
{

juce::String formatGainDb(float valueDb)
{
    // Compared in single precision, so -0.05f itself still reads "0.0".
    if (!(valueDb < -0.05f))
        return "0.0";
    return juce::String::charToString(juce::juce_wchar(0x2212)) + juce::String(std::abs(valueDb), 1);
}

} // namespace korvane
