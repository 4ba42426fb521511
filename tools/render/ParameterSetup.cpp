#include "tools/render/ParameterSetup.h"

#include "presets/FactoryPresets.h"
#include "presets/PresetFile.h"
#include "processor/ParameterIds.h"
#include "processor/ParameterLaws.h"
#include "processor/ParameterTable.h"
#include "tools/render/RenderError.h"
#include "tools/render/Suggestions.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <regex>

namespace korvane
{

namespace
{

[[noreturn]] void fail(const juce::String& message)
{
    throw RenderError(message.toStdString());
}

// A number as the panel reads one: the whole text is the number (sign, digits, an optional decimal
// point and exponent), followed by nothing or by the unit the panel prints after it ("dB", "%",
// "Hz"; any letter case). "1,5", "0x10" and "4abc" are not numbers, though a prefix of each is.
std::optional<double> panelNumber(const juce::String& text, const char* unit)
{
    static const std::regex number(R"(^([+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?)\s*(\S.*)?$)");
    const auto s = text.trim().toStdString();
    std::smatch parts;
    if (!std::regex_match(s, parts, number))
        return std::nullopt;
    if (parts[4].matched && (*unit == '\0' || !juce::String(parts[4].str()).equalsIgnoreCase(unit)))
        return std::nullopt;
    return laws::leadingNumber(parts[1].str().c_str());
}

// "-inf" and its kin, as the level dials' bottom marking is typed ("-Inf dB" as the panel prints it).
bool isMinusInfinity(const juce::String& text)
{
    auto t = text.trim();
    if (t.endsWithIgnoreCase("dB"))
        t = t.dropLastCharacters(2).trimEnd();
    if (t.startsWithChar('-') || t.startsWithChar('+'))
        t = t.substring(1);
    return t.equalsIgnoreCase("inf") || t == juce::String(juce::CharPointer_UTF8("\xe2\x88\x9e"));
}

// The ratio as the panel names it: 4, 8, 12, 20 (or 4:1 .. 20:1) and ALL; the choice index or -1.
int ratioIndex(const juce::String& text)
{
    const auto t = text.trim();
    if (t.equalsIgnoreCase(params::ratioShortTexts[params::ratioAllIndex]))
        return params::ratioAllIndex;
    static const std::regex whole(R"(^\+?0*(\d{1,3})(:1)?$)");
    const auto s = t.toStdString();
    std::smatch parts;
    if (!std::regex_match(s, parts, whole))
        return -1;
    for (int i = 0; i < params::ratioAllIndex; ++i)
        if (parts[1].str() == params::ratioShortTexts[i])
            return i;
    return -1;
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
        PresetSettings s = captureCurrentSettings(processor_.parameters);
        PresetExtSettings e;
        if (!readPresetFile(file, s, e))
            fail("'" + nameOrFile + "' is not a Korvane preset file");
        applySettings(processor_.parameters, s, false, e.ext);
        if (e.hasExtDb)
            applyExtDb(processor_.parameters, e.extDb);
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
    applySettings(processor_.parameters, entry.settings, index == 0, false);
    return juce::String(std::string(entry.name));
}

void ParameterSetup::applySet(const juce::String& id, const juce::String& rawText)
{
    auto* p = processor_.parameters.getParameter(id);
    if (p == nullptr)
    {
        juce::StringArray known;
        for (const auto* spec : params::all)
            known.add(spec->id);
        throw RenderError(
            ("unknown parameter '" + id + "'" + didYouMean(id, known) + " (see --list-params)").toStdString(),
            RenderError::usage);
    }
    // The text becomes a plain value here, by the panel's own laws, rather than through the
    // parameter's text conversion, which reads a number from the front of any text and takes
    // anything it cannot read as some default.
    const auto& spec = *params::find(id.toStdString());
    const juce::String text = rawText.trim();
    auto refuse = [&](const juce::String& expected)
    { fail("cannot read '" + rawText + "' for " + id + ": " + expected); };
    // The level dials print "dB" after their markings, though the table gives them no unit.
    const char* unit = spec.text == params::TextLaw::level ? "dB" : spec.label;
    auto numberWithin = [&](double lowest, double highest, const juce::String& expected)
    {
        const auto v = panelNumber(text, unit);
        if (!v || *v < lowest || *v > highest)
            refuse(expected);
        return *v;
    };

    float plain = 0.0f;
    if (spec.text == params::TextLaw::level)
    {
        // The dial is marked from -inf through -60 to 0; a positive number means the same level
        // below zero, as on the panel.
        const double deepest = -laws::levelDb(std::numeric_limits<double>::min());
        const juce::String expected = "expected a dial marking from -60 to 0 dB, or -inf";
        plain = isMinusInfinity(text)
                    ? 0.0f
                    : static_cast<float>(laws::positionForLevelDb(numberWithin(-deepest, deepest, expected)));
    }
    else if (spec.text == params::TextLaw::attackDial || spec.text == params::TextLaw::releaseDial)
    {
        const bool isAttack = spec.text == params::TextLaw::attackDial;
        const auto range = dialRange(spec, isAttack ? laws::attackDial : laws::releaseDial);
        const double dial = numberWithin(range.lowest, range.highest,
                                         "expected a dial value from " + juce::String(range.lowest, 0) +
                                             " to " + juce::String(range.highest, 0));
        plain = static_cast<float>(isAttack ? laws::positionForAttackDial(dial)
                                            : laws::positionForReleaseDial(dial));
    }
    else if (spec.text == params::TextLaw::ratio)
    {
        const int index = ratioIndex(text);
        if (index < 0)
            refuse("expected " + joined(params::ratioShortTexts, ", ") + " (or " +
                   joined(std::span(params::ratioChoices).first(params::ratioAllIndex), " .. ") + ")");
        plain = static_cast<float>(index);
    }
    else if (spec.kind == params::Kind::Choice)
    {
        // Any letter case.
        const auto index = std::find_if(spec.choices.begin(), spec.choices.end(),
                                        [&](const char* c) { return text.equalsIgnoreCase(c); });
        if (index == spec.choices.end())
            refuse("expected one of " + joined(spec.choices, ", "));
        plain = static_cast<float>(index - spec.choices.begin());
    }
    else if (spec.kind == params::Kind::Bool)
    {
        static const juce::StringArray on{"on", "yes", "true", "1"}, off{"off", "no", "false", "0"};
        if (!on.contains(text, true) && !off.contains(text, true))
            refuse("expected on or off");
        plain = on.contains(text, true) ? 1.0f : 0.0f;
    }
    else
    {
        // mix, scfhz, extdb: plain values, which the framework would clamp without a word.
        plain = static_cast<float>(numberWithin(spec.minimum, spec.maximum,
                                                "expected a number from " + juce::String(spec.minimum, 1) +
                                                    " to " + juce::String(spec.maximum, 1)));
    }
    setPlain(spec.id, plain);
}

void ParameterSetup::setPlain(const char* id, float plainValue)
{
    auto* p = processor_.parameters.getParameter(id);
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
        const auto* p = processor_.parameters.getParameter(id);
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
