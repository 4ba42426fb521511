#pragma once

#include <cstdint>

namespace korvane
{

// The preset-controlled parameter values, in the parameters' plain units. Choice parameters hold
// their index, booleans their state.
struct PresetSettings
{
    float input = 0.199982f;
    float output = 0.625916f;
    float attack = 0.5f;
    float release = 0.665955f;
    std::int32_t ratio = 0; // 0..4: "4:1", "8:1", "12:1", "20:1", "ALL"
    float mix = 100.0f;     // percent
    bool hf = false;
    bool punch = false;
    bool scf = false;
    float scfHz = 200.0f;
    std::int32_t link = 1; // 0 = "Unlinked", 1 = "Linked"

    bool operator==(const PresetSettings&) const = default;
};

// The external-sidechain part, which only user preset files carry.
struct PresetExtSettings
{
    bool ext = false;
    float extDb = 0.0f;    // -35..35 after reading
    bool hasExtDb = false; // an "extdb" value was read from a file or written to one

    bool operator==(const PresetExtSettings&) const = default;
};

} // namespace korvane
