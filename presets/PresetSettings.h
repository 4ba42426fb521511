#pragma once

#include "processor/ParameterTable.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>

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
    std::int32_t ratio =
        static_cast<std::int32_t>(params::ratio.defaultValue); // index into params::ratioChoices
    float mix = params::mix.defaultValue;                      // percent
    bool hf = false;
    bool punch = false;
    bool scf = false;
    float scfHz = params::scfHz.defaultValue;
    std::int32_t link =
        static_cast<std::int32_t>(params::link.defaultValue); // index into params::linkChoices

    bool operator==(const PresetSettings&) const = default;
};

// The external-sidechain part, which only user preset files carry.
struct PresetExtSettings
{
    bool ext = false;
    float extDb = params::extDb.defaultValue; // within the parameter's range after reading
    bool hasExtDb = false;                    // an "extdb" value was read from a file or written to one

    bool operator==(const PresetExtSettings&) const = default;
};

// Where each parameter of the record lives, as a plain value: the one list that capturing,
// applying, writing, reading and matching a preset loop over, in the order files store them.
struct PresetField
{
    const params::Spec* spec;
    float (*get)(const PresetSettings&) noexcept;
    // Takes a plain value: a choice's index is rounded, a switch is on from 0.5.
    void (*set)(PresetSettings&, float) noexcept;
};

namespace presetfield
{
inline std::int32_t index(float v) noexcept
{
    return static_cast<std::int32_t>(std::lround(v));
}
inline float onOff(bool on) noexcept
{
    return on ? 1.0f : 0.0f;
}
} // namespace presetfield

inline constexpr PresetField presetFields[] = {
    {&params::input, [](const PresetSettings& s) noexcept { return s.input; },
     [](PresetSettings& s, float v) noexcept { s.input = v; }},
    {&params::output, [](const PresetSettings& s) noexcept { return s.output; },
     [](PresetSettings& s, float v) noexcept { s.output = v; }},
    {&params::attack, [](const PresetSettings& s) noexcept { return s.attack; },
     [](PresetSettings& s, float v) noexcept { s.attack = v; }},
    {&params::release, [](const PresetSettings& s) noexcept { return s.release; },
     [](PresetSettings& s, float v) noexcept { s.release = v; }},
    {&params::ratio, [](const PresetSettings& s) noexcept { return static_cast<float>(s.ratio); },
     [](PresetSettings& s, float v) noexcept { s.ratio = presetfield::index(v); }},
    {&params::mix, [](const PresetSettings& s) noexcept { return s.mix; },
     [](PresetSettings& s, float v) noexcept { s.mix = v; }},
    {&params::hf, [](const PresetSettings& s) noexcept { return presetfield::onOff(s.hf); },
     [](PresetSettings& s, float v) noexcept { s.hf = v >= 0.5f; }},
    {&params::punch, [](const PresetSettings& s) noexcept { return presetfield::onOff(s.punch); },
     [](PresetSettings& s, float v) noexcept { s.punch = v >= 0.5f; }},
    {&params::scf, [](const PresetSettings& s) noexcept { return presetfield::onOff(s.scf); },
     [](PresetSettings& s, float v) noexcept { s.scf = v >= 0.5f; }},
    {&params::scfHz, [](const PresetSettings& s) noexcept { return s.scfHz; },
     [](PresetSettings& s, float v) noexcept { s.scfHz = v; }},
    {&params::link, [](const PresetSettings& s) noexcept { return static_cast<float>(s.link); },
     [](PresetSettings& s, float v) noexcept { s.link = presetfield::index(v); }},
};

namespace detail
{
// The list holds exactly the parameters the table puts in every preset.
constexpr bool presetFieldsMatchTheTable() noexcept
{
    std::size_t inPresets = 0;
    for (const params::Spec* spec : params::all)
    {
        if (!spec->inPresets())
            continue;
        ++inPresets;
        int listed = 0;
        for (const PresetField& field : presetFields)
            listed += std::string_view(field.spec->id) == spec->id ? 1 : 0;
        if (listed != 1)
            return false;
    }
    return inPresets == std::size(presetFields);
}
static_assert(presetFieldsMatchTheTable(),
              "every parameter a preset carries has one field, and no other does");
} // namespace detail

// A preset file's value for a field's parameter, as the table says it is read.
inline float presetRecordValue(const params::Spec& spec, float v) noexcept
{
    switch (spec.preset)
    {
    case params::PresetRecord::clamped:
        return std::clamp(v, spec.minimum, spec.maximum);
    case params::PresetRecord::nearestIndex:
        return std::clamp(std::nearbyint(v), spec.minimum, spec.maximum); // halves to even
    case params::PresetRecord::onOff:
        return presetfield::onOff(v >= 0.5f);
    default:
        return v;
    }
}

} // namespace korvane
