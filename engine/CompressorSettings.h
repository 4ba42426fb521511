#pragma once

namespace korvane
{

// Per-block control record from the processor: knob positions are normalised 0..1 (attack and
// release: 1 = fastest); ratio 0..4 = 4:1, 8:1, 12:1, 20:1, ALL (out-of-range values clamp).
struct CompressorSettings
{
    double input = 0.199982;
    double output = 0.625916;
    double attack = 0.5;
    double release = 0.665955;
    int ratio = 0;
    bool engaged = true;

    bool operator==(const CompressorSettings&) const = default;
};

// Per-block options record: read whole by the engine.
struct EngineOptions
{
    bool linked = true;
    double mix = 1.0;   // wet share, 0..1
    double scfHz = 0.0; // sidechain high-pass corner; 0 = off
    bool punch = false;
    bool ext = false;
    double extDb = 0.0;
    bool hf = false;

    bool operator==(const EngineOptions&) const = default;
};

// The buffers that go with one block besides the audio: the external sidechain (either channel may
// be absent) and the gain trace to fill (absent when nobody reads it). They hold for that call only.
struct BlockBuffers
{
    const float* extLeft = nullptr;
    const float* extRight = nullptr;
    float* trace = nullptr;

    // The same buffers from sample `offset` on.
    BlockBuffers from(int offset) const noexcept
    {
        return {extLeft != nullptr ? extLeft + offset : nullptr,
                extRight != nullptr ? extRight + offset : nullptr,
                trace != nullptr ? trace + offset : nullptr};
    }
};

} // namespace korvane
