#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace korvane
{

// Sample peak, RMS and integrated loudness (ITU-R BS.1770 with its gates, through libebur128) of
// a signal fed block by block.
class LevelStats
{
  public:
    LevelStats(int numChannels, double sampleRate);
    ~LevelStats();
    LevelStats(const LevelStats&) = delete;
    LevelStats& operator=(const LevelStats&) = delete;

    void add(const float* const* channels, int numSamples);

    // dBFS; -inf for digital silence. RMS is taken over every sample of every channel, so a full-scale
    // sine reads -3.01 dBFS.
    double peakDb() const;
    double rmsDb() const;
    // LUFS; -inf when the programme is shorter than one 400 ms gating block or gated out entirely.
    double integratedLoudness() const;

  private:
    int channels_;
    float peak_ = 0.0f;
    double sumOfSquares_ = 0.0;
    std::int64_t count_ = 0;
    struct Loudness; // the libebur128 state, kept out of this header
    std::unique_ptr<Loudness> loudness_;
    std::vector<float> interleaved_;
};

} // namespace korvane
