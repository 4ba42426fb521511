#pragma once

#include "tools/render/AudioMetadata.h"
#include "tools/render/SoundFormat.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

struct sf_private_tag;

namespace korvane
{

// An audio file read through libsndfile, to the real end of its data whatever its header says: a
// WAV or AIFF whose header promises more than the file holds (a pipe's 0xFFFFFFFF, a cut-off
// download) ends where the data ends, and a FLAC stream that breaks off ends at its last whole
// frame. Integer samples become floats by the symmetric scale 1 / 2^(bits-1), so -full scale reads
// -1.0 exactly and the writer's inverse gives back every integer. Throws RenderError.
class SoundFileReader
{
  public:
    SoundFileReader(const juce::File& file, const juce::String& nameForMessages);
    ~SoundFileReader();
    SoundFileReader(const SoundFileReader&) = delete;
    SoundFileReader& operator=(const SoundFileReader&) = delete;

    double sampleRate() const { return rate_; }
    int channels() const { return numChannels_; }
    // WAV for the RIFF family (WAV, RF64, W64), else AIFF or FLAC; nothing for other formats.
    std::optional<Container> container() const { return family_; }
    // The depth the input carries, as OUT keeps it by default.
    SampleFormat sampleFormat() const { return natural_; }
    // Bits of precision in the input, for the dither decision: integer depth, 32 for float.
    int precisionBits() const { return precision_; }
    // 32-bit integers and doubles hold more than a float: the renderer keeps those samples aside.
    bool widerThanFloat() const { return wide_; }
    juce::String description() const { return formatText_; } // "WAV 24-bit", "FLAC 16-bit"
    // What the header says; nothing when it gives no length.
    std::optional<juce::int64> declaredFrames() const { return declared_; }
    // libsndfile's count, which already stops at the end of the data, for a progress bar.
    std::optional<juce::int64> expectedFrames() const { return expected_; }

    // Reads up to numFrames into dest (and, when wide is given, the same samples at full
    // precision); returns how many it read, fewer only at the end of the data.
    int read(float* const* dest, double* const* wide, int numFrames);
    juce::int64 framesRead() const { return total_; }
    bool atEnd() const { return ended_; }
    // After the end: why the data ended before the header's length, or empty when they agree (or
    // when the end has not been reached).
    juce::String lengthNote() const;

    const AudioMetadata& metadata() const { return meta_; }

  private:
    void describeFormat(int sndfileFormat);
    void readMetadata();

    sf_private_tag* file_ = nullptr;
    juce::String name_;
    double rate_ = 0.0;
    int numChannels_ = 0;
    std::optional<Container> family_;
    SampleFormat natural_;
    int precision_ = 16;
    bool floatData_ = false;
    bool wide_ = false;
    juce::String formatText_;
    std::optional<juce::int64> declared_, expected_;
    bool declaredIsPlaceholder_ = false, declaredEmpty_ = false;
    juce::int64 total_ = 0;
    bool ended_ = false;
    juce::String decodeError_;
    std::vector<int> intBuffer_;
    std::vector<double> doubleBuffer_;
    AudioMetadata meta_;
};

} // namespace korvane
