#pragma once

#include <array>

namespace korvane
{

// Bypass Level Match: learns how much louder or quieter the processed output is than the dry
// input, by K-weighted mean square (ITU-R BS.1770 weighting) over ~100 ms measurement blocks and a
// running average of up to 30 of them. Audio thread only; allocation-free.
class LevelMatchLearner
{
  public:
    struct Biquad
    {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0, s1 = 0.0, s2 = 0.0;
        double process(double x) noexcept
        {
            const double y = b0 * x + s1;
            s1 = b1 * x - a1 * y + s2;
            s2 = b2 * x - a2 * y;
            return y;
        }
    };
    // Two channels, each a high shelf followed by a high-pass.
    using Bank = std::array<std::array<Biquad, 2>, 2>;

    void prepare(double sampleRate) noexcept;
    void restart() noexcept;

    // channels: 1 or 2 arrays of n samples (non-finite samples count as 0).
    void measureInput(const float* const* channels, int numChannels, int n) noexcept;
    // Returns true when this call completed a measurement block that published a new estimate.
    bool measureOutput(const float* const* channels, int numChannels, int n) noexcept;

    double matchGain(bool matchOn) const noexcept;

    float learnedDb() const noexcept { return learnedDb_; }
    bool isValid() const noexcept { return learnedValid_; }
    int blockLength() const noexcept { return blockLength_; }
    int blocksAveraged() const noexcept { return blocksAveraged_; }
    int warmupBlocks() const noexcept { return warmupBlocks_; }
    const Bank& inputBank() const noexcept { return inputBank_; }

  private:
    static double energy(Bank& bank, const float* const* channels, int numChannels, int n) noexcept;
    bool update() noexcept;

    double sumIn_ = 0.0, sumOut_ = 0.0;
    int count_ = 0;
    int blockLength_ = 4800;
    int warmupBlocks_ = 5;
    int blocksAveraged_ = 0;
    double avgIn_ = 0.0, avgOut_ = 0.0;
    float learnedDb_ = 0.0f;
    bool learnedValid_ = false;
    Bank inputBank_{}, outputBank_{};
};

} // namespace korvane
