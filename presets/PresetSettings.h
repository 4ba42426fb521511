#pragma once

#include "ParameterTable.h"

#include <cstdint>

namespace korvane
{

// The preset-controlled parameter values, in the parameters' plain units. Choice parameters hold
// their index, booleans their state.
struct PresetSettings
{
    float input = params::input.defaultValue;
    float output = params::output.defaultValue;
    float attack = params::attack.defaultValue;
    float release = params::release.defaultValue;
    std::int32_t ratio = static_cast<std::int32_t>(params::ratio.defaultValue); // index into params::ratioChoices
    float mix = params::mix.defaultValue; // percent
    bool hf = false;
    bool punch = false;
    bool scf = false;
    float scfHz = params::scfHz.defaultValue;
    std::int32_t link = static_cast<std::int32_t>(params::link.defaultValue); // index into params::linkChoices

    bool operator==(const PresetSettings&) const = default;
};

// The external-sidechain part, which only user preset files carry.
struct PresetExtSettings
{
    bool ext = false;
    float extDb = params::extDb.defaultValue; // within the parameter's range after reading
    bool hasExtDb = false; // an "extdb" value was read from a file or written to one

    bool operator==(const PresetExtSettings&) const = default;
};

} // namespace korvane
