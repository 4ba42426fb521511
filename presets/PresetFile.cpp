#include "presets/PresetFile.h"

#include "processor/ParameterTable.h"
#include "processor/SafeXml.h"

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
    for (const PresetField& field : presetFields)
        field.set(s, plainValue(parameters, field.spec->id));
    return s;
}

PresetExtSettings captureCurrentExt(const juce::AudioProcessorValueTreeState& parameters)
{
    return {plainValue(parameters, ids::ext) >= 0.5f, plainValue(parameters, ids::extDb), true};
}

void applySettings(juce::AudioProcessorValueTreeState& parameters, const PresetSettings& s, bool useDefaults,
                   bool ext)
{
    const auto apply = [&](const char* id, float value)
    {
        if (useDefaults)
            setDefaultWithGesture(parameters, id);
        else
            setPlainWithGesture(parameters, id, value);
    };
    for (const PresetField& field : presetFields)
        apply(field.spec->id, field.get(s));
    apply(ids::ext, presetfield::onOff(ext));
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
    const auto write = [&root](const char* id, double value)
    {
        auto* param = root.createNewChildElement("param");
        param->setAttribute("id", id);
        param->setAttribute("value", value);
    };
    for (const PresetField& field : presetFields)
        write(field.spec->id, field.get(s));
    write(ids::ext, presetfield::onOff(e.ext));
    write(ids::extDb, e.extDb);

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
        else if (const auto* field = std::find_if(std::begin(presetFields), std::end(presetFields),
                                                  [&id](const PresetField& f) { return id == f.spec->id; });
                 field != std::end(presetFields))
            field->set(s, presetRecordValue(*field->spec, v));
    }
    settings = s;
    ext = e;
    return true;
}

} // namespace korvane
