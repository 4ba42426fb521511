/*
 * Produces what hosts need to list the built-in bank: a processor state per entry, a VST3 preset
 * file wrapped around such a state with its relative path, and the LV2 Turtle and manifest text.
 * factoryPresetState serialises a newly built processor after the editor's preset store has
 * applied the entry. vst3PresetFile embeds that state as a raw chunk and lv2PresetsTurtle as
 * base64. lv2PresetUri gives each entry's URI to both the Turtle and the manifest, so the two
 * files name the same presets.
 */
#include "tools/hostpresets/HostPresets.h"

#include "presets/FactoryPresets.h"
#include "presets/PresetStore.h"
#include "processor/KorvaneProcessor.h"

namespace korvane
{

namespace
{

// The length is passed explicitly because a string_view need not end in a null character.
juce::String text(std::string_view view)
{
    return juce::String::fromUTF8(view.data(), static_cast<int>(view.size()));
}

// A file name may hold anything but the path separator.
juce::String fileNamePart(std::string_view view)
{
    // For example, a category "Drums/Bus" becomes the folder "Drums-Bus".
    return text(view).replaceCharacter('/', '-');
}

juce::String turtleString(const juce::String& s)
{
    // Backslashes are doubled before quotes are escaped; the other order would also double the
    // backslashes just put in front of the quotes.
    return "\"" + s.replace("\\", "\\\\").replace("\"", "\\\"") + "\"";
}

void writeLittleEndian32(juce::MemoryOutputStream& out, juce::uint32 value)
{
    out.writeInt(static_cast<int>(value)); // the framework's streams write little-endian
}

void writeLittleEndian64(juce::MemoryOutputStream& out, juce::int64 value)
{
    out.writeInt64(value);
}

} // namespace

juce::MemoryBlock factoryPresetState(int index)
{
    // A fresh processor is made on each call, so nothing from an earlier entry carries into this
    // one.
    KorvaneProcessor processor;
    // The editor's own store applies and selects the entry; its folder and dialogs are never used.
    PresetStore store(processor.parameters, juce::File::getSpecialLocation(juce::File::tempDirectory));
    store.applyFactoryPreset(index);
    juce::MemoryBlock state;
    processor.getStateInformation(state);
    return state;
}

juce::String vst3ProcessorClassIdText()
{
    // The framework's wrapper names the audio module class by these four words, the last two being
    // the manufacturer and plug-in codes; preset files spell the sixteen bytes out in hexadecimal.
    const juce::uint32 words[] = {0xABCDEF01u, 0x9182FAEBu,
                                  static_cast<juce::uint32>(JucePlugin_ManufacturerCode),
                                  static_cast<juce::uint32>(JucePlugin_PluginCode)};
    // Each word becomes 8 uppercase hex digits, zero-padded on the left (0x0000ABCD gives
    // "0000ABCD"). The result is therefore 32 characters, the count vst3PresetFile writes.
    juce::String id;
    for (const auto word : words)
        id << juce::String::toHexString(static_cast<juce::int64>(word)).paddedLeft('0', 8).toUpperCase();
    return id;
}

juce::MemoryBlock vst3PresetFile(const juce::MemoryBlock& componentState, const juce::String& presetName,
                                 const juce::String& category)
{
    juce::XmlElement meta("MetaInfo");
    auto attribute = [&meta](const char* id, const juce::String& value)
    {
        auto* attr = meta.createNewChildElement("Attr");
        attr->setAttribute("id", id);
        attr->setAttribute("value", value);
        attr->setAttribute("type", "string");
        attr->setAttribute("flags", "writeProtected");
    };
    attribute("MediaType", "VstPreset");
    attribute("PlugInName", JucePlugin_Name);
    attribute("PlugInCategory", JucePlugin_Vst3Category);
    attribute("Name", presetName);
    if (category.isNotEmpty())
        attribute("MusicalInstrument", category);
    const auto metaText = meta.toString(juce::XmlElement::TextFormat().withoutHeader().singleLine());
    const auto metaUtf8 = juce::String("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n") + metaText + "\n";

    // The header holds the magic, the version, the 32-character class ID and the 64-bit list
    // offset: 48 bytes, so the state starts at byte 48. With a 1000-byte state and 300 bytes of
    // meta text, Info starts at 1048 and the list at 1348.
    constexpr juce::int64 headerBytes = 4 + 4 + 32 + 8;
    const auto compOffset = headerBytes;
    const auto compSize = static_cast<juce::int64>(componentState.getSize());
    const auto infoOffset = compOffset + compSize;
    const auto infoSize = static_cast<juce::int64>(metaUtf8.getNumBytesAsUTF8());
    const auto listOffset = infoOffset + infoSize;

    juce::MemoryOutputStream out;
    out.write("VST3", 4);
    writeLittleEndian32(out, 1); // format version
    out.write(vst3ProcessorClassIdText().toRawUTF8(), 32);
    // The list offset is written before the data it points past, which is why every offset is
    // worked out first.
    writeLittleEndian64(out, listOffset);
    out.write(componentState.getData(), componentState.getSize());
    out.write(metaUtf8.toRawUTF8(), static_cast<size_t>(infoSize));
    out.write("List", 4);
    writeLittleEndian32(out, 2);
    out.write("Comp", 4);
    writeLittleEndian64(out, compOffset);
    writeLittleEndian64(out, compSize);
    out.write("Info", 4);
    writeLittleEndian64(out, infoOffset);
    writeLittleEndian64(out, infoSize);
    return out.getMemoryBlock();
}

juce::String vst3PresetRelativePath(int index)
{
    // index must lie within factoryPresets, because the element is read without a check.
    const auto& entry = factoryPresets[static_cast<size_t>(index)];
    juce::String path = juce::String(JucePlugin_Manufacturer) + "/" + JucePlugin_Name + "/";
    if (!entry.category.empty())
        path << fileNamePart(entry.category) << "/";
    return path + fileNamePart(entry.name) + ".vstpreset";
}

juce::String lv2PresetUri(const juce::String& pluginUri, int index)
{
    if (index == 0)
        return pluginUri + ":preset1";
    // Keeps lowercase ASCII letters and digits, turns each run of other characters into one "-",
    // and removes a trailing "-": "Vocal Glue 2" gives ":preset-vocal-glue-2". The c < 128 test
    // drops the non-ASCII letters that isLetterOrDigit accepts.
    juce::String slug;
    for (const auto c : text(factoryPresets[static_cast<size_t>(index)].name).toLowerCase())
    {
        if (juce::CharacterFunctions::isLetterOrDigit(c) && c < 128)
            slug << juce::String::charToString(c);
        else if (!slug.endsWithChar('-'))
            slug << "-";
    }
    return pluginUri + ":preset-" + slug.trimCharactersAtEnd("-");
}

juce::String lv2PresetsTurtle(const juce::String& pluginUri)
{
    juce::String ttl;
    ttl << "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
           "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
           "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
           "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n";
    for (int i = 0; i < numFactoryPresets; ++i)
    {
        // The plug-in restores a state string: its own state, base64-encoded, under this key.
        ttl << "<" << lv2PresetUri(pluginUri, i) << ">\n"
            << "\ta pset:Preset ;\n"
            << "\tlv2:appliesTo <" << pluginUri << "> ;\n"
            << "\trdfs:label " << turtleString(text(factoryPresets[static_cast<size_t>(i)].name)) << " ;\n"
            << "\tstate:state [\n"
            << "\t\t<" << pluginUri << ":StateString> "
            << turtleString(factoryPresetState(i).toBase64Encoding()) << "\n\t] .\n\n";
    }
    return ttl;
}

juce::String lv2ManifestWithPresets(const juce::String& manifest, const juce::String& pluginUri)
{
    // The framework writes its preset entries last; everything from the first of them on is ours.
    const auto firstPreset = manifest.indexOf("\n<" + pluginUri + ":preset");
    // Keeps the text up to and including the newline before the first preset entry. The bank's own
    // entries begin the same way, so a second run cuts them off and writes them again.
    auto result = (firstPreset < 0 ? manifest : manifest.substring(0, firstPreset + 1)).trimEnd() + "\n\n";
    for (int i = 0; i < numFactoryPresets; ++i)
        result << "<" << lv2PresetUri(pluginUri, i) << ">\n"
               << "\ta pset:Preset ;\n"
               << "\tlv2:appliesTo <" << pluginUri << "> ;\n"
               << "\trdfs:seeAlso <presets.ttl> .\n\n";
    return result;
}

} // namespace korvane
