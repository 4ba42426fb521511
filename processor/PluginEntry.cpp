#include "processor/KorvaneProcessor.h"

// The plug-in wrappers (VST3, LV2, standalone) create the processor through this factory.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new korvane::KorvaneProcessor();
}
