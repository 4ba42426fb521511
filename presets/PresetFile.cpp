#include "PresetFile.h"

#include "ParameterTable.h"
#include "SafeXml.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace korvane
{

namespace
{

juce::RangedAudioParameter& parameterFor(const juce::AudioProcessorValueTreeState& parameters, const char* id)
{
    auto* p = parameters.getParameter(id);
    jassert(p != nullptr); // every id used here is part of the processor's layout
    return *p;
}

float plainValue(const juce::AudioProcessorValueTreeState& parameters, const char* id)
{
    const auto& p = parameterFor(parameters, id);
    const auto& range = p.getNormalisableRange();
    const float normalised = juce::jlimit(0.0f, 1.0f, p.getValue());
    return range.snapToLegalValue(range.convertFrom0to1(normalised));
}

// One host-visible change: a gesture around a single value, as a user turning one knob.
void setPlainWithGesture(juce::AudioProcessorValueTreeState& parameters, const char* id, float plain)
{
    auto& p = parameterFor(parameters, id);
    const auto& range = p.getNormalisableRange();
    p.beginChangeGesture();
    p.setValueNotifyingHost(range.convertTo0to1(range.snapToLegalValue(plain)));
    p.endChangeGesture();
}

void setDefaultWithGesture(juce::AudioProcessorValueTreeState& parameters, const char* id)
{
    auto& p = parameterFor(parameters, id);
    p.beginChangeGesture();
    p.setValueNotifyingHost(p.getDefaultValue());
    p.endChangeGesture();
}

float onOff(bool on)
{
    return on ? 1.0f : 0.0f;
}

// Reads at most limit + 1 bytes of a regular file, so a device, a named pipe or an endless file can
// neither stall the message thread nor exhaust memory.
bool loadBounded(const juce::File& file, juce::MemoryBlock& data)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(file.getFullPathName().toStdString(), error))
        return false;
    juce::FileInputStream stream(file);
    if (!stream.openedOk())
        return false;
    const auto read = stream.readIntoMemoryBlock(data, maxPresetFileBytes + 1);
    return read <= static_cast<size_t>(maxPresetFileBytes);
}

} // namespace

PresetSettings captureCurrentSettings(const juce::AudioProcessorValueTreeState& parameters)
{
    PresetSettings s;
    s.input = plainValue(parameters, ids::input);
    s.output = plainValue(parameters, ids::output);
    s.attack = plainValue(parameters, ids::attack);
    s.release = plainValue(parameters, ids::release);
    s.ratio = static_cast<std::int32_t>(std::lround(plainValue(parameters, ids::ratio)));
    s.mix = plainValue(parameters, ids::mix);
    s.hf = plainValue(parameters, ids::hf) >= 0.5f;
    s.punch = plainValue(parameters, ids::punch) >= 0.5f;
    s.scf = plainValue(parameters, ids::scf) >= 0.5f;
    s.scfHz = plainValue(parameters, ids::scfHz);
    s.link = static_cast<std::int32_t>(std::lround(plainValue(parameters, ids::link)));
    return s;
}

PresetExtSettings captureCurrentExt(const juce::AudioProcessorValueTreeState& parameters)
{
    return {plainValue(parameters, ids::ext) >= 0.5f, plainValue(parameters, ids::extDb), true};
}

void applySettings(juce::AudioProcessorValueTreeState& parameters, const PresetSettings& s, bool useDefaults,
                   bool ext)
{
    const std::pair<const char*, float> values[] = {
        {ids::input, s.input},
        {ids::output, s.output},
        {ids::attack, s.attack},
        {ids::release, s.release},
        {ids::ratio, static_cast<float>(s.ratio)},
        {ids::mix, s.mix},
        {ids::hf, onOff(s.hf)},
        {ids::punch, onOff(s.punch)},
        {ids::scf, onOff(s.scf)},
        {ids::scfHz, s.scfHz},
        {ids::link, static_cast<float>(s.link)},
        {ids::ext, onOff(ext)},
    };
    for (const auto& [id, value] : values)
    {
        if (useDefaults)
            setDefaultWithGesture(parameters, id);
        else
            setPlainWithGesture(parameters, id, value);
    }
}

void applyExtDb(juce::AudioProcessorValueTreeState& parameters, float extDb)
{
    setPlainWithGesture(parameters, ids::extDb, extDb);
}

bool writePresetFile(const juce::AudioProcessorValueTreeState& parameters, const juce::File& file)
{
    if (file == juce::File() || file.isDirectory())
        return false;
    const PresetSettings s = captureCurrentSettings(parameters);
    const PresetExtSettings e = captureCurrentExt(parameters);

    juce::XmlElement root("KorvanePreset");
    root.setAttribute("version", "1");
    const std::pair<const char*, double> values[] = {
        {ids::input, s.input},     {ids::output, s.output},      {ids::attack, s.attack},
        {ids::release, s.release}, {ids::ratio, s.ratio},        {ids::mix, s.mix},
        {ids::hf, onOff(s.hf)},    {ids::punch, onOff(s.punch)}, {ids::scf, onOff(s.scf)},
        {ids::scfHz, s.scfHz},     {ids::link, s.link},          {ids::ext, onOff(e.ext)},
        {ids::extDb, e.extDb},
    };
    for (const auto& [id, value] : values)
    {
        auto* param = root.createNewChildElement("param");
        param->setAttribute("id", id);
        param->setAttribute("value", value);
    }

    if (!file.getParentDirectory().createDirectory())
        return false;
    // writeTo goes through a temporary file beside the target, so a failed write leaves an existing
    // preset as it was.
    return root.writeTo(file, juce::XmlElement::TextFormat());
}

bool readPresetFile(const juce::File& file, PresetSettings& settings, PresetExtSettings& ext)
{
    if (file == juce::File() || !file.existsAsFile())
        return false;
    juce::MemoryBlock data;
    if (!loadBounded(file, data))
        return false;

    // Preset files are traded between users: read with the reader made for outside XML, which never
    // expands entities or reads other files, from the bytes themselves.
    const auto root = safexml::parseFileContent(data.getData(), data.getSize());
    if (root == nullptr || !root->hasTagName("KorvanePreset"))
        return false;

    // Work on copies: the caller's records change only once the whole file has been read.
    PresetSettings s = settings;
    PresetExtSettings e = ext;
    for (const auto* param : root->getChildIterator())
    {
        if (!param->hasTagName("param"))
            continue;
        const juce::String id = param->getStringAttribute("id");
        const auto v = static_cast<float>(safexml::readNumber(param->getStringAttribute("value")));
        if (!std::isfinite(v))
            continue;
        const bool on = v >= 0.5f;

        if (id == ids::ext)
            e.ext = on;
        else if (id == ids::extDb)
        {
            e.extDb = std::clamp(v, params::extDb.minimum, params::extDb.maximum);
            e.hasExtDb = true;
        }
        else if (id == ids::input)
            s.input = v;
        else if (id == ids::output)
            s.output = v;
        else if (id == ids::attack)
            s.attack = v;
        else if (id == ids::release)
            s.release = v;
        else if (id == ids::ratio)
            s.ratio = static_cast<std::int32_t>(std::clamp(std::nearbyint(v), params::ratio.minimum, params::ratio.maximum)); // halves to even
        else if (id == ids::mix)
            s.mix = std::clamp(v, params::mix.minimum, params::mix.maximum);
        else if (id == ids::hf)
            s.hf = on;
        else if (id == ids::punch)
            s.punch = on;
        else if (id == ids::scf)
            s.scf = on;
        else if (id == ids::scfHz)
            s.scfHz = std::clamp(v, params::scfHz.minimum, params::scfHz.maximum);
        else if (id == ids::link)
            s.link = on ? 1 : 0;
    }
    settings = s;
    ext = e;
    return true;
}

} // namespace korvane
