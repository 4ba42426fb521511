// Linked into the plug-in wrappers only: replaces the processor's default editor with the skin.
#include "SkinEditor.h"

namespace korvane
{

juce::AudioProcessorEditor* createKorvaneEditor(KorvaneProcessor& processor)
{
    return new SkinEditor(processor);
}

} // namespace korvane
