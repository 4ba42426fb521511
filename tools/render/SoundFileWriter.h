#pragma once

#include "tools/render/AudioMetadata.h"
#include "tools/render/SoundFormat.h"

#include <juce_core/juce_core.h>

#include <vector>

struct sf_private_tag;

namespace korvane
{

// Writes the rendered signal in the chosen format through libsndfile, or only measures what would
// be written (no file). Integers are the symmetric inverse of the reader's scale: round(x * 2^(b-1)),
// clipped at -2^(b-1) and 2^(b-1) - 1, so a sample read and passed through unchanged comes back as
// the same integer. When the depth is reduced, triangular (TPDF) dither of +-1 LSB goes in before
// the rounding, from a fixed seed so that the same render gives the same file. Throws RenderError.
class SoundFileWriter
{
  public:
    // An empty file measures only. notes receives what the metadata could not keep.
    SoundFileWriter(const juce::File& file, const juce::String& nameForMessages, const OutputFormat& format,
                    double sampleRate, int numChannels, bool dither, const AudioMetadata& carry,
                    juce::StringArray& notes);
    ~SoundFileWriter();
    SoundFileWriter(const SoundFileWriter&) = delete;
    SoundFileWriter& operator=(const SoundFileWriter&) = delete;

    void write(const double* const* data, int numFrames);
    // The block just written, as the file now holds it.
    const float* const* written() const { return writtenPointers_.data(); }
    // Flushes and closes the file; a full disk shows here at the latest.
    void close();

    juce::int64 clippedSamples() const { return clipped_; }
    bool dithers() const { return ditherOn_; }

  private:
    void carryMetadata(const AudioMetadata& carry, juce::StringArray& notes);
    double nextDither(int channel);

    sf_private_tag* file_ = nullptr;
    juce::String name_;
    OutputFormat format_;
    int channels_;
    bool ditherOn_;
    juce::int64 clipped_ = 0;
    std::vector<juce::uint64> ditherState_;
    std::vector<int> ints_;
    std::vector<float> floats_;
    std::vector<double> doubles_;
    std::vector<std::vector<float>> writtenData_;
    std::vector<float*> writtenPointers_;
};

} // namespace korvane
