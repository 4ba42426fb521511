#include "ParameterSetup.h"

#include "FactoryPresets.h"
#include "ParameterIds.h"
#include "ParameterLaws.h"
#include "ParameterTable.h"
#include "PresetFile.h"
#include "RenderError.h"
#include "Suggestions.h"

#include <limits>
#include <regex>

namespace korvane
{

namespace
{

[[noreturn]] void fail(const juce::String& message)
{
    throw RenderError(message.toStdString());
}

bool startsWithNumber(const juce::String& text)
{
    static const std::regex number(R"(^\s*[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?)");
    return std::regex_search(text.toStdString(), number);
}

juce::String choiceList(const juce::StringArray& choices)
{
    return choices.joinIntoString(", ");
}

juce::String joined(std::span<const char* const> texts, const juce::String& separator)
{
    juce::StringArray a;
    for (const char* t : texts)
        a.add(t);
    return a.joinIntoString(separator);
}

// The panel's number for a dial, with the range its law gives at the knob's two ends.
struct DialRange
{
    double lowest, highest;
};

DialRange dialRange(const params::Spec& spec, double (*law)(double) noexcept)
{
    return {law(spec.minimum), law(spec.maximum)};
}

void setWithGesture(juce::RangedAudioParameter& p, float normalised)
{
    p.beginChangeGesture();
    p.setValueNotifyingHost(normalised);
    p.endChangeGesture();
}

juce::String rangeText(const juce::RangedAudioParameter& p)
{
    if (const auto* choice = dynamic_cast<const juce::AudioParameterChoice*>(&p))
        return choice->choices.joinIntoString(" | ");
    if (dynamic_cast<const juce::AudioParameterBool*>(&p) != nullptr)
        return "Off | On";
    return p.getText(0.0f, 64) + " .. " + p.getText(1.0f, 64);
}

} // namespace

juce::String ParameterSetup::applyPreset(const juce::String& nameOrFile)
{
    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile(nameOrFile);
    const bool looksLikeFile =
        nameOrFile.endsWithIgnoreCase(presetFileExtension) || nameOrFile.containsChar('/');
    if (looksLikeFile || file.existsAsFile())
    {
        if (file.isDirectory())
            fail("preset '" + nameOrFile + "' is a folder, not a preset file");
        if (!file.existsAsFile())
            fail("preset file '" + nameOrFile + "' does not exist");
        // As a user preset loads: unset fields keep the live values, ext comes from the file.
        PresetSettings s = captureCurrentSettings(processor.parameters);
        PresetExtSettings e;
        if (!readPresetFile(file, s, e))
            fail("'" + nameOrFile + "' is not a Korvane preset file");
        applySettings(processor.parameters, s, false, e.ext);
        if (e.hasExtDb)
            applyExtDb(processor.parameters, e.extDb);
        return file.getFileNameWithoutExtension();
    }

    const int index = findFactoryPreset(nameOrFile.toStdString());
    if (index < 0)
    {
        juce::StringArray names;
        for (const auto& preset : factoryPresets)
            names.add(juce::String(std::string(preset.name)));
        fail("unknown preset '" + nameOrFile + "'" + didYouMean(nameOrFile, names) +
             " (see --list-presets, or give a .kvpreset file)");
    }
    const auto& entry = factoryPresets[static_cast<size_t>(index)];
    applySettings(processor.parameters, entry.settings, index == 0, false);
    return juce::String(std::string(entry.name));
}

void ParameterSetup::applySet(const juce::String& id, const juce::String& rawText)
{
    auto* p = processor.parameters.getParameter(id);
    if (p == nullptr)
    {
        juce::StringArray known;
        for (const auto* spec : params::all)
            known.add(spec->id);
        throw RenderError(
            ("unknown parameter '" + id + "'" + didYouMean(id, known) + " (see --list-params)").toStdString(),
            RenderError::usage);
    }
    const auto& spec = *params::find(id.toStdString());
    const juce::String text = rawText.trim();
    auto refuse = [&](const juce::String& expected)
    { fail("cannot read '" + rawText + "' for " + id + ": " + expected); };
    auto numberWithin = [&](double lowest, double highest, const juce::String& expected)
    {
        if (!startsWithNumber(text))
            refuse(expected);
        const double v = text.getDoubleValue();
        if (v < lowest || v > highest)
            refuse(expected);
    };

    juce::String parseable = text;
    if (id == ids::input || id == ids::output)
    {
        // The dial is marked from -inf through -60 to 0; a positive number means the same level
        // below zero, as on the panel.
        const double deepest = -laws::levelDb(std::numeric_limits<double>::min());
        if (!text.containsIgnoreCase("inf") && !text.contains(juce::CharPointer_UTF8("\xe2\x88\x9e")))
            numberWithin(-deepest, deepest, "expected a dial marking from -60 to 0 dB, or -inf");
    }
    else if (id == ids::attack || id == ids::release)
    {
        const auto range = dialRange(spec, id == ids::attack ? laws::attackDial : laws::releaseDial);
        numberWithin(range.lowest, range.highest,
                     "expected a dial value from " + juce::String(range.lowest, 0) + " to " +
                         juce::String(range.highest, 0));
    }
    else if (id == ids::ratio)
    {
        // The processor's own reading, but only for texts that name a ratio: it takes anything
        // else as 4:1.
        const int index = laws::ratioIndexFromText(text.toStdString());
        const bool named = index == params::ratioAllIndex ||
                           (startsWithNumber(text) &&
                            text.getIntValue() == juce::String(params::ratioShortTexts[index]).getIntValue());
        if (!named)
            refuse("expected " + joined(params::ratioShortTexts, ", ") + " (or " +
                   joined(std::span(params::ratioChoices).first(params::ratioAllIndex), " .. ") + ")");
    }
    else if (auto* choice = dynamic_cast<juce::AudioParameterChoice*>(p))
    {
        // The framework matches choice names exactly; accept any letter case.
        const int index = [&]
        {
            for (int i = 0; i < choice->choices.size(); ++i)
                if (choice->choices[i].equalsIgnoreCase(text))
                    return i;
            return -1;
        }();
        if (index < 0)
            refuse("expected one of " + choiceList(choice->choices));
        parseable = choice->choices[index];
    }
    else if (dynamic_cast<juce::AudioParameterBool*>(p) != nullptr)
    {
        static const juce::StringArray words{"on", "off", "yes", "no", "true", "false", "1", "0"};
        if (!words.contains(text, true))
            refuse("expected on or off");
    }
    else
    {
        // mix, scfhz, extdb: plain values, which the framework would clamp without a word.
        numberWithin(spec.minimum, spec.maximum,
                     "expected a number from " + juce::String(spec.minimum, 1) + " to " +
                         juce::String(spec.maximum, 1));
    }
    setWithGesture(*p, p->getValueForText(parseable));
}

void ParameterSetup::setPlain(const char* id, float plainValue)
{
    auto* p = processor.parameters.getParameter(id);
    jassert(p != nullptr);
    const auto& range = p->getNormalisableRange();
    setWithGesture(*p, range.convertTo0to1(range.snapToLegalValue(plainValue)));
}

juce::String ParameterSetup::describeParameters() const
{
    struct Row
    {
        juce::String id, name, range, byDefault, current;
    };
    std::vector<Row> rows{{"id", "name", "range", "default", "current"}};
    for (const char* id : ids::all)
    {
        const auto* p = processor.parameters.getParameter(id);
        rows.push_back({id, p->getName(64), rangeText(*p), p->getText(p->getDefaultValue(), 64),
                        p->getCurrentValueAsText()});
    }
    size_t widths[4] = {};
    for (const auto& r : rows)
    {
        widths[0] = std::max(widths[0], static_cast<size_t>(r.id.length()));
        widths[1] = std::max(widths[1], static_cast<size_t>(r.name.length()));
        widths[2] = std::max(widths[2], static_cast<size_t>(r.range.length()));
        widths[3] = std::max(widths[3], static_cast<size_t>(r.byDefault.length()));
    }
    juce::String out;
    for (const auto& r : rows)
        out << r.id.paddedRight(' ', static_cast<int>(widths[0]) + 2)
            << r.name.paddedRight(' ', static_cast<int>(widths[1]) + 2)
            << r.range.paddedRight(' ', static_cast<int>(widths[2]) + 2)
            << r.byDefault.paddedRight(' ', static_cast<int>(widths[3]) + 2) << r.current << "\n";
    out << "\ninput and output are the markings on the panel's dials, set and shown as there; they are not\n"
           "the gain in dB that the signal receives, which the compressor model decides.\n";
    return out;
}

juce::String ParameterSetup::describeListings(bool presets, bool parameters) const
{
    juce::String text;
    if (presets)
        text << describePresets();
    if (presets && parameters)
        text << "\n";
    if (parameters)
        text << describeParameters();
    return text;
}

juce::String ParameterSetup::describePresets()
{
    juce::String out;
    std::string_view category = "-";
    for (const auto& entry : factoryPresets)
    {
        if (entry.category != category)
        {
            category = entry.category;
            out << (out.isEmpty() ? "" : "\n")
                << (category.empty() ? "(no category)" : juce::String(std::string(category))) << "\n";
        }
        out << "  " << juce::String(std::string(entry.name)) << "\n";
    }
    return out;
}

} // namespace korvane
