/*
 * Maps each Container to its display name, extension and libsndfile major code, maps extensions or
 * --type words back to a Container, and decides which sample formats each container accepts.
 * containerForType reuses the extension lookup, and sndfileFormat combines the major code with a
 * subtype chosen from the sample format.
 */
#include "tools/render/SoundFormat.h"

#include <sndfile.h>

namespace korvane
{

juce::String containerName(Container c)
{
    switch (c)
    {
    case Container::wav:
        return "WAV";
    case Container::aiff:
        return "AIFF";
    case Container::flac:
        return "FLAC";
    }
    // Reached only for a value outside the enumerators, giving an empty string.
    return {};
}

juce::String extensionFor(Container c)
{
    switch (c)
    {
    case Container::wav:
        return ".wav";
    case Container::aiff:
        return ".aiff";
    case Container::flac:
        return ".flac";
    }
    return {};
}

std::optional<Container> containerForExtension(const juce::String& fileName)
{
    // Lower-casing lets "TAKE.WAV" match ".wav"; a name without an extension matches nothing.
    const auto ext =
        juce::File::createFileWithoutCheckingPath("/" + fileName).getFileExtension().toLowerCase();
    if (ext == ".wav" || ext == ".wave")
        return Container::wav;
    if (ext == ".aif" || ext == ".aiff" || ext == ".aifc")
        return Container::aiff;
    if (ext == ".flac")
        return Container::flac;
    return std::nullopt;
}

std::optional<Container> containerForType(const juce::String& type)
{
    // "aif" becomes "x.aif", so --type takes the same words as the extensions, without the dot.
    return containerForExtension("x." + type);
}

// For example, FLAC with 32-bit integers is false, WAV with 64-bit float is true, and 12-bit
// integers are false everywhere.
bool canHold(Container c, SampleFormat s)
{
    if (s.isFloat)
        return c != Container::flac && (s.bits == 32 || s.bits == 64);
    if (s.bits != 8 && s.bits != 16 && s.bits != 24 && s.bits != 32)
        return false;
    return c != Container::flac || s.bits <= 24;
}

juce::String OutputFormat::description() const
{
    return containerName(container) + " " + juce::String(sample.bits) + "-bit" +
           (sample.isFloat ? " float" : "");
}

int OutputFormat::sndfileFormat() const
{
    // The rf64 flag matters only for WAV.
    const int major = container == Container::wav
                          ? (rf64 ? SF_FORMAT_RF64 : SF_FORMAT_WAV)
                          : (container == Container::aiff ? SF_FORMAT_AIFF : SF_FORMAT_FLAC);
    // 16-bit integers take this default.
    int subtype = SF_FORMAT_PCM_16;
    if (sample.isFloat)
        subtype = sample.bits == 64 ? SF_FORMAT_DOUBLE : SF_FORMAT_FLOAT;
    else if (sample.bits == 8)
        subtype =
            container == Container::wav ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_S8; // WAV's 8 bits are unsigned
    else if (sample.bits == 24)
        subtype = SF_FORMAT_PCM_24;
    else if (sample.bits == 32)
        subtype = SF_FORMAT_PCM_32;
    // WAV 24-bit gives SF_FORMAT_WAV | SF_FORMAT_PCM_24.
    return major | subtype;
}

} // namespace korvane
