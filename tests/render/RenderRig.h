#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <string>
#include <vector>

namespace korvane::test
{

// Runs the built korvane-render as a user would, in a scratch folder that is removed afterwards,
// and reads and writes the audio files around it.
class RenderRig
{
  public:
    struct Result
    {
        int exitCode = -1;
        std::string out, err;
        juce::var json() const { return juce::JSON::parse(juce::String(out)); }
    };

    struct Audio
    {
        std::vector<std::vector<float>> channels;
        double sampleRate = 0.0;
        int bitsPerSample = 0;
        bool floatData = false;
        juce::String formatName;
        int length() const { return channels.empty() ? 0 : static_cast<int>(channels[0].size()); }
    };

    RenderRig();
    ~RenderRig();

    Result run(const std::vector<std::string>& args) const;
    juce::File file(const juce::String& name) const { return folder.getChildFile(name); }
    std::string path(const juce::String& name) const { return file(name).getFullPathName().toStdString(); }
    const juce::File& scratch() const { return folder; }

    // Format by extension (.wav, .aif, .flac); 32 bits in WAV are float.
    void write(const juce::String& name, const std::vector<std::vector<float>>& channels,
               double sampleRate = 48000.0, int bitsPerSample = 32) const;
    Audio read(const juce::String& name) const;

  private:
    juce::File folder;
};

// Deterministic white noise in [-amplitude, amplitude).
std::vector<float> noise(int numSamples, double amplitude, unsigned seed = 1);

} // namespace korvane::test
