#pragma once

#include "KorvaneProcessor.h"
#include "RenderOptions.h"
#include "RenderReport.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace korvane
{

// Streams IN through a prepared processor in host-sized blocks and writes OUT. Every check that can
// fail runs before the first sample is processed; OUT (and the plot) appear only when everything
// succeeded, by renaming finished temporary files beside them, so a failed run leaves an existing
// OUT untouched and no partial file behind. Throws RenderError.
class Renderer
{
  public:
    Renderer(KorvaneProcessor& processorToUse, const RenderOptions& optionsToUse);
    ~Renderer();

    // Opens and checks every file, sets the processor's buses; nothing is written yet.
    void open();
    // Renders, writes OUT and the plot, and returns the report. The settings the processor holds
    // when this is called are the ones rendered.
    RenderReport run(const juce::String& presetName);

    // The tail after the input (and the latency) ends at its last sample at or above -120 dBFS,
    // once 10 ms in a row have stayed below. The processor tells hosts 25 s, the slowest release it
    // can be in the middle of; but with silence going in, the output itself dies away within a
    // fraction of a second (DC blockers and filter ringing), so offline we stop there and cap the
    // search at maxTailSeconds rather than append seconds of digital near-silence to every file.
    static constexpr float tailSilence = 1.0e-6f;
    static constexpr double maxTailSeconds = 2.0;

  private:
    struct OutputChoice
    {
        juce::AudioFormat* format = nullptr;
        int bitsPerSample = 16;
        bool floatData = false;
        juce::String description;
    };

    void checkPaths();
    std::unique_ptr<juce::AudioFormatReader> openReader(const juce::File& file, const juce::String& role,
                                                        juce::AudioFormat** formatOut);
    OutputChoice chooseOutput() const;

    KorvaneProcessor& processor;
    RenderOptions options;
    juce::File inFile, outFile, sidechainFile, plotFile;
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    std::unique_ptr<juce::AudioFormatReader> reader, sidechainReader;
    juce::AudioFormat* inputFormat = nullptr;
};

} // namespace korvane
