#pragma once

#include "presets/PresetSettings.h"

#include <array>
#include <string_view>

namespace korvane
{

// A built-in starting point. Entry 0, "Default", has no category and stands for every parameter's
// own default: its settings record is never applied.
struct FactoryPreset
{
    std::string_view category;
    std::string_view name;
    PresetSettings settings;
};

inline constexpr int numFactoryPresets = 56;

// In menu order: the categories run contiguously, and an entry's index is its selection number.
extern const std::array<FactoryPreset, numFactoryPresets> factoryPresets;

// Index of the entry with exactly this name, or -1.
int factoryPresetIndex(std::string_view name) noexcept;
// As typed by a person: the entry with exactly this name, else the one whose name differs only in
// letter case; -1 when there is none.
int findFactoryPreset(std::string_view name) noexcept;

} // namespace korvane
