#pragma once

#include "processor/ParameterIds.h"

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

// What every parameter is: ID, host name, kind, plain range, default, version hint, unit label,
// automation flag and choice texts. The processor builds its layout from this table; presets,
// korvane-render, the editor and the tests read the same entries instead of repeating numbers.
namespace korvane::params
{

enum class Kind
{
    Float,
    Choice,
    Bool
};

// What a parameter acts on; the lists the rest of the code needs are built from it.
enum class Role
{
    engineSetting, // a field of the compressor's settings record
    engineOption,  // a field of the engine's options record
    bypass,        // the compressor in or out of circuit (the host's bypass switch)
    view,          // how the panel shows the sound; changes nothing in it
    processor      // the processor's own switches: level match and the engine in use
};

// How a value reads as text: on the panel, in a host's fields and on korvane-render's command line.
enum class TextLaw
{
    byKind,      // a switch's or a choice's own texts
    level,       // the input and output dials' dB markings
    attackDial,  // the attack dial's markings
    releaseDial, // the release dial's markings
    ratio,       // the ratio's choices, also typed as 4, 8, 12, 20
    percent,     // a whole percentage
    frequency,   // Hz
    decibels     // dB with a sign
};

// Where a preset keeps the parameter, and how a preset file's value for it is read.
enum class PresetRecord
{
    none,         // presets leave it alone
    asIs,         // a knob: stored as read, the parameter clamps it when set
    clamped,      // clamped to the range when read
    nearestIndex, // a choice: the nearest index (halves to even) within the choices
    onOff,        // on from 0.5
    fileOnly      // only user preset files carry it (the external sidechain), with rules of its own
};

struct Spec
{
    const char* id;
    const char* name;
    Kind kind;
    float minimum; // plain range; choices run 0 .. count - 1, booleans 0 .. 1
    float maximum;
    float defaultValue; // plain value: knob position, index, 0/1, percent, Hz or dB
    int versionHint;
    const char* label;
    bool automatable;
    std::span<const char* const> choices;
    Role role;
    PresetRecord preset;
    TextLaw text;

    // Shapes the sound: a change of it changes what the compressor does to the signal.
    constexpr bool shapesSound() const noexcept
    {
        return role == Role::engineSetting || role == Role::engineOption;
    }
    // Part of every preset, factory or user file.
    constexpr bool inPresets() const noexcept
    {
        return preset != PresetRecord::none && preset != PresetRecord::fileOnly;
    }

    constexpr bool isOn(float plain) const noexcept { return plain >= 0.5f; }
};

inline constexpr const char* ratioChoices[] = {"4:1", "8:1", "12:1", "20:1", "ALL"};
inline constexpr const char* linkChoices[] = {"Unlinked", "Linked"};
inline constexpr const char* meterChoices[] = {"GR", "+4", "+8"};

// The ratio as the panel prints it: the 4, 8, 12 and 20 of the choices, and "ALL".
inline constexpr const char* ratioShortTexts[] = {"4", "8", "12", "20", "ALL"};
inline constexpr int ratioAllIndex = 4;

inline constexpr Spec input{ids::input,
                            "Input",
                            Kind::Float,
                            0.0f,
                            1.0f,
                            0.199982f,
                            1,
                            "",
                            true,
                            {},
                            Role::engineSetting,
                            PresetRecord::asIs,
                            TextLaw::level};
inline constexpr Spec output{
    ids::output,         "Output",           Kind::Float,   0.0f, 1.0f, 0.625916f, 1, "", true, {},
    Role::engineSetting, PresetRecord::asIs, TextLaw::level};
inline constexpr Spec attack{
    ids::attack,         "Attack",           Kind::Float,        0.0f, 1.0f, 0.5f, 1, "", true, {},
    Role::engineSetting, PresetRecord::asIs, TextLaw::attackDial};
inline constexpr Spec release{
    ids::release,        "Release",          Kind::Float,         0.0f, 1.0f, 0.665955f, 1, "", true, {},
    Role::engineSetting, PresetRecord::asIs, TextLaw::releaseDial};
inline constexpr Spec ratio{ids::ratio,
                            "Ratio",
                            Kind::Choice,
                            0.0f,
                            4.0f,
                            0.0f,
                            1,
                            "",
                            true,
                            ratioChoices,
                            Role::engineSetting,
                            PresetRecord::nearestIndex,
                            TextLaw::ratio};
inline constexpr Spec bypass{
    ids::bypass, "Bypass",     Kind::Bool,         0.0f,           1.0f, 0.0f, 1, "", true,
    {},          Role::bypass, PresetRecord::none, TextLaw::byKind};
inline constexpr Spec link{
    ids::link,   "Stereo Link",      Kind::Choice,        0.0f,           1.0f, 1.0f, 2, "", true,
    linkChoices, Role::engineOption, PresetRecord::onOff, TextLaw::byKind};
inline constexpr Spec mix{ids::mix,
                          "Dry/Wet",
                          Kind::Float,
                          0.0f,
                          100.0f,
                          100.0f,
                          2,
                          "%",
                          true,
                          {},
                          Role::engineOption,
                          PresetRecord::clamped,
                          TextLaw::percent};
inline constexpr Spec hf{
    ids::hf, "HF Make-Up",       Kind::Bool,          0.0f,           1.0f, 0.0f, 2, "", true,
    {},      Role::engineOption, PresetRecord::onOff, TextLaw::byKind};
inline constexpr Spec punch{
    ids::punch, "Sidechain Punch",  Kind::Bool,          0.0f,           1.0f, 0.0f, 2, "", true,
    {},         Role::engineOption, PresetRecord::onOff, TextLaw::byKind};
inline constexpr Spec scf{
    ids::scf, "Sidechain Filter", Kind::Bool,          0.0f,           1.0f, 0.0f, 2, "", true,
    {},       Role::engineOption, PresetRecord::onOff, TextLaw::byKind};
// Logarithmic: f = 53.1 * (2000 / 53.1)^p.
inline constexpr Spec scfHz{
    ids::scfHz,         "Sidechain Filter Freq", Kind::Float,       53.1f, 2000.0f, 200.0f, 2, "Hz", true, {},
    Role::engineOption, PresetRecord::clamped,   TextLaw::frequency};
inline constexpr Spec ext{
    ids::ext,           "External Sidechain",   Kind::Bool,     0.0f, 1.0f, 0.0f, 2, "", true, {},
    Role::engineOption, PresetRecord::fileOnly, TextLaw::byKind};
inline constexpr Spec extDb{
    ids::extDb,         "External Sidechain Level", Kind::Float,      -35.0f, 35.0f, 0.0f, 2, "dB", true, {},
    Role::engineOption, PresetRecord::fileOnly,     TextLaw::decibels};
inline constexpr Spec meter{
    ids::meter,   "Meter",    Kind::Choice,       0.0f,           2.0f, 0.0f, 1, "", false,
    meterChoices, Role::view, PresetRecord::none, TextLaw::byKind};
inline constexpr Spec match{
    ids::match, "Bypass Level Match", Kind::Bool,         0.0f,           1.0f, 0.0f, 3, "", false,
    {},         Role::processor,      PresetRecord::none, TextLaw::byKind};
inline constexpr Spec track{
    ids::track, "Track Mode",    Kind::Bool,         0.0f,           1.0f, 0.0f, 4, "", false,
    {},         Role::processor, PresetRecord::none, TextLaw::byKind};

// In host order.
inline constexpr std::array<const Spec*, 17> all{&input, &output, &attack, &release, &ratio, &bypass,
                                                 &link,  &mix,    &hf,     &punch,   &scf,   &scfHz,
                                                 &ext,   &extDb,  &meter,  &match,   &track};

// The position of an entry in the table (host order).
constexpr std::size_t indexOf(const Spec& spec) noexcept
{
    std::size_t i = 0;
    while (i < all.size() && all[i] != &spec)
        ++i;
    return i;
}

// One value per parameter, in table order.
template <typename T> using PerParameter = std::array<T, all.size()>;

// The entry for an ID, or nullptr.
constexpr const Spec* find(std::string_view id) noexcept
{
    for (const Spec* s : all)
        if (id == s->id)
            return s;
    return nullptr;
}

} // namespace korvane::params

namespace korvane::params::detail
{
constexpr bool matchesIdOrder() noexcept
{
    for (std::size_t i = 0; i < all.size(); ++i)
        if (std::string_view(all[i]->id) != ids::all[i])
            return false;
    return true;
}
static_assert(matchesIdOrder(), "the table and the ID list must agree on the host order");
} // namespace korvane::params::detail
