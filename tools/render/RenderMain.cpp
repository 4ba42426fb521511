// korvane-render: the plug-in's processor over audio files, from the command line.
#include "ParameterIds.h"
#include "ParameterSetup.h"
#include "RenderError.h"
#include "RenderOptions.h"
#include "Renderer.h"

#include <juce_events/juce_events.h>

#include <cstdio>

using namespace korvane;

namespace
{

void print(FILE* stream, const juce::String& text)
{
    std::fputs(text.toRawUTF8(), stream);
}

int run(const juce::StringArray& args)
{
    const auto options = RenderOptions::parse(args);
    if (options.help)
    {
        print(stdout, RenderOptions::usageText() + "\n");
        return 0;
    }

    KorvaneProcessor processor;
    ParameterSetup setup(processor);
    juce::String presetName = "Default";
    if (options.preset.isNotEmpty())
        presetName = setup.applyPreset(options.preset);
    if (options.track)
        setup.setPlain(ids::track, 1.0f);
    if (options.sidechain.isNotEmpty())
        setup.setPlain(ids::ext, 1.0f);
    for (const auto& [id, text] : options.sets)
        setup.applySet(id, text);

    if (options.listPresets || options.listParams)
    {
        if (options.listPresets)
            print(stdout, ParameterSetup::describePresets());
        if (options.listPresets && options.listParams)
            print(stdout, "\n");
        if (options.listParams)
            print(stdout, setup.describeParameters());
        return 0;
    }

    Renderer renderer(processor, options);
    renderer.open();
    const auto report = renderer.run(presetName);
    print(stdout, options.json ? report.toJson() : report.toTable());
    for (const auto& note : report.notes)
        print(stderr, "korvane-render: note: " + note + "\n");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add(juce::String::fromUTF8(argv[i]));

    // The processor's asynchronous updater needs a message manager; nothing here opens a window.
    const juce::ScopedJuceInitialiser_GUI framework;
    try
    {
        return run(args);
    }
    catch (const RenderError& e)
    {
        std::fprintf(stderr, "korvane-render: %s\n", e.what());
        return e.exitCode;
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "korvane-render: unexpected failure: %s\n", e.what());
        return RenderError::failure;
    }
}
