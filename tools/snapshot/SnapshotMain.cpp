// korvane-snapshot: a picture of the editor, built offscreen the way a host opens it.
#include "editor/SkinEditor.h"
#include "presets/FactoryPresets.h"
#include "tools/render/CommandLine.h"
#include "tools/render/ParameterSetup.h"
#include "tools/render/RenderError.h"
#include "tools/snapshot/SnapshotOptions.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

using namespace korvane;

namespace
{

constexpr int blockSize = 512;
constexpr double framesPerSecond = 60.0;
constexpr double settleSeconds = 0.6; // a pending capture's 0.4 s turn and its 0.15 s cross-fade

void print(FILE* stream, const juce::String& text)
{
    std::fputs(text.toRawUTF8(), stream);
}

// The preset, then each --set, as korvane-render applies them; the preset's name goes into the
// state as the preset store records a selection, so the editor's preset bar shows it. Anything
// the parameters cannot take is a fault of the command line.
void applySettings(KorvaneProcessor& processor, const SnapshotOptions& options)
{
    ParameterSetup setup(processor);
    try
    {
        if (options.preset.isNotEmpty())
        {
            const auto name = setup.applyPreset(options.preset);
            const bool builtIn = factoryPresetIndex(name.toStdString()) >= 0;
            processor.parameters.state.setProperty("preset", name, nullptr);
            processor.parameters.state.setProperty(
                "presetFile",
                builtIn
                    ? juce::String()
                    : juce::File::getCurrentWorkingDirectory().getChildFile(options.preset).getFullPathName(),
                nullptr);
        }
        for (const auto& [id, text] : options.sets)
            setup.applySet(id, text);
    }
    catch (const RenderError& e)
    {
        throw RenderError(e.what(), RenderError::usage);
    }
    if (options.analyzer)
        processor.parameters.state.setProperty("analyzer", true, nullptr);
    if (options.span != 0)
        processor.parameters.state.setProperty("histSpan", options.span, nullptr);
}

// Chooses what the VU window shows as the user does: each click on its face steps needle, history,
// transient.
void clickVuFace(SkinEditor& editor, int times)
{
    const auto at = editor.getVuFaceRect().getCentre() * editor.skinScale();
    for (int i = 0; i < times; ++i)
    {
        const auto now = juce::Time::getCurrentTime();
        editor.mouseDown(juce::MouseEvent(
            juce::Desktop::getInstance().getMainMouseSource(), at, juce::ModifierKeys::leftButtonModifier,
            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
            juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
            juce::MouseInputSource::defaultTiltY, &editor, &editor, now, at, now, 1, false));
    }
}

std::unique_ptr<juce::AudioFormatReader> openFeed(const juce::String& path)
{
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile(path);
    if (!file.existsAsFile())
        throw RenderError(("feed file '" + path + "' does not exist").toStdString());
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (reader == nullptr)
        throw RenderError(("cannot read '" + path + "' as WAV, AIFF or FLAC").toStdString());
    if (reader->numChannels < 1 || reader->numChannels > 2 || reader->sampleRate < 8000.0 ||
        reader->sampleRate > 384000.0)
        throw RenderError(("'" + path + "' must be mono or stereo at 8 to 384 kHz").toStdString());
    return reader;
}

// A change asked for after the fed audio ends would never be made: refused, rather than a picture
// of the editor without it.
void checkChangesWithinFeed(const std::vector<SnapshotOptions::Change>& changes,
                            const juce::AudioFormatReader& reader)
{
    const double feedSeconds = static_cast<double>(reader.lengthInSamples) / reader.sampleRate;
    for (const auto& change : changes)
        if (change.seconds > feedSeconds)
            throw RenderError(("--change at " + juce::String(change.seconds) +
                               " s comes after the end of the feed, at " + juce::String(feedSeconds, 3) +
                               " s")
                                  .toStdString(),
                              RenderError::usage);
}

// Runs the file through the processor block by block as a host would, and steps the editor one
// frame per 1/60 s of audio on a clock of its own, so its meters show the audio just played. Each
// change is made at the first block that starts at or after its time; one due after the last
// block's start gets a block of silence after the file to happen in. Then when the transient view
// is caught mid-change (a capture waiting for its turn, or the 150 ms cross-fade to a new one),
// playback runs on into silence until it has settled, at most 0.6 s, so that the picture is not a
// double exposure of two captures.
void feed(KorvaneProcessor& processor, SkinEditor& editor, juce::AudioFormatReader& reader,
          const std::vector<SnapshotOptions::Change>& changes)
{
    checkChangesWithinFeed(changes, reader);
    ParameterSetup setup(processor);
    std::vector<bool> done(changes.size(), false);
    const auto changePending = [&] { return std::find(done.begin(), done.end(), false) != done.end(); };
    juce::AudioBuffer<float> storage(2, blockSize);
    juce::MidiBuffer midi;
    const double sampleRate = reader.sampleRate;
    double nextFrame = 0.0, lastFrame = 0.0;
    const auto settled = [&]
    {
        const auto& transients = editor.getTransientView();
        return transients.pending().length == 0 && transients.crossFade(lastFrame) >= 1.0f;
    };
    const auto fileEnd = reader.lengthInSamples;
    const auto settleEnd = fileEnd + static_cast<juce::int64>(std::ceil(settleSeconds * sampleRate));
    for (juce::int64 start = 0; start < fileEnd || changePending() || (start < settleEnd && !settled());
         start += blockSize)
    {
        const int n =
            start < fileEnd ? static_cast<int>(std::min<juce::int64>(blockSize, fileEnd - start)) : blockSize;
        juce::AudioBuffer<float> block(storage.getArrayOfWritePointers(), 2, n);
        block.clear();
        for (size_t c = 0; c < changes.size(); ++c)
            if (!done[c] && static_cast<double>(start) / sampleRate >= changes[c].seconds)
            {
                try
                {
                    setup.applySet(changes[c].id, changes[c].text);
                }
                catch (const RenderError& e)
                {
                    throw RenderError(e.what(), RenderError::usage);
                }
                done[c] = true;
            }
        if (start < fileEnd)
            reader.read(&block, 0, n, start, true, true);
        if (reader.numChannels == 1)
            block.copyFrom(1, 0, block, 0, 0, n);
        processor.processBlock(block, midi);

        const double played = static_cast<double>(start + n) / sampleRate;
        while (nextFrame <= played)
        {
            // Frame times start at 1 s: the editor takes a time of 0 as "no frame yet".
            lastFrame = 1.0 + nextFrame;
            editor.advanceFrame(lastFrame, lastFrame);
            nextFrame += 1.0 / framesPerSecond;
        }
    }
}

void writePng(const juce::Image& image, const juce::String& path)
{
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile(path);
    if (!file.getParentDirectory().isDirectory())
        throw RenderError(("cannot write '" + path + "': its folder does not exist").toStdString());
    // Written beside the target and renamed into place only when complete.
    juce::TemporaryFile temporary(file);
    {
        juce::FileOutputStream stream(temporary.getFile());
        juce::PNGImageFormat png;
        if (!stream.openedOk() || !png.writeImageToStream(image, stream))
            throw RenderError(("cannot write '" + path + "'").toStdString());
        stream.flush();
        if (stream.getStatus().failed())
            throw RenderError(("cannot write '" + path + "'").toStdString());
    }
    if (!temporary.overwriteTargetFileWithTemporary())
        throw RenderError(("cannot write '" + path + "'").toStdString());
}

int run(const juce::StringArray& args)
{
    const auto options = SnapshotOptions::parse(args);
    if (options.help)
    {
        print(stdout, SnapshotOptions::usageText() + "\n");
        return 0;
    }

    KorvaneProcessor processor;
    applySettings(processor, options);
    if (options.listPresets || options.listParams)
    {
        print(stdout, ParameterSetup(processor).describeListings(options.listPresets, options.listParams));
        return 0;
    }
    const auto reader = options.feed.isNotEmpty() ? openFeed(options.feed) : nullptr;
    const double sampleRate = reader != nullptr ? reader->sampleRate : 48000.0;
    processor.setRateAndBufferSizeDetails(sampleRate, blockSize);
    processor.prepareToPlay(sampleRate, blockSize);

    // The editor the plug-in hands a host, through the processor's own factory.
    std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditorIfNeeded());
    auto* skin = dynamic_cast<SkinEditor*>(editor.get());
    if (skin == nullptr)
        throw RenderError("the processor did not create the skinned editor");
    clickVuFace(*skin, options.vuDisplay);
    if (reader != nullptr)
        feed(processor, *skin, *reader, options.changes);
    if (options.menu)
    {
        // A menu places itself on a display, even when it opens inside the editor.
        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
            throw RenderError("--menu needs a display: run it under Xvfb (tests/support/run-with-xvfb)");
        // Pictured at once: the menu closes itself when no window of ours holds the focus.
        skin->showPresetMenu(true);
    }

    writePng(skin->paintAsWindow(options.scale), options.output);
    editor.reset();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI framework;
    return CommandLine::runTool("korvane-snapshot", argc, argv, run);
}
