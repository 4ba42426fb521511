#include "StereoWav.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdio>
#include <memory>

namespace korvane
{

bool writeStereoWav24(const char* toolName, const char* path, const std::vector<double>& left,
                      const std::vector<double>& right, double gain, double sampleRate)
{
    juce::AudioBuffer<float> buffer(2, static_cast<int>(left.size()));
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        buffer.setSample(0, i, static_cast<float>(left[static_cast<size_t>(i)] * gain));
        buffer.setSample(1, i, static_cast<float>(right[static_cast<size_t>(i)] * gain));
    }

    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(path));
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    if (!stream->openedOk())
    {
        std::fprintf(stderr, "%s: cannot write %s\n", toolName, path);
        return false;
    }
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), sampleRate, 2, 24, {}, 0));
    if (writer == nullptr)
    {
        std::fprintf(stderr, "%s: cannot write a WAV at %g Hz\n", toolName, sampleRate);
        return false;
    }
    stream.release(); // the writer owns it now
    if (!writer->writeFromAudioSampleBuffer(buffer, 0, buffer.getNumSamples()))
    {
        std::fprintf(stderr, "%s: writing %s failed\n", toolName, path);
        return false;
    }
    return true;
}

} // namespace korvane
