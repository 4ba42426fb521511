// Linked into the plug-in wrappers only: replaces the processor's default editor with the skin.
#include "editor/SkinEditor.h"

namespace korvane
{

juce::AudioProcessorEditor* createKorvaneEditor(KorvaneProcessor& processor)
{
    return new SkinEditor(processor);
}

} // namespace korvane
