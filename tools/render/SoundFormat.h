#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace korvane
{

// The file formats korvane-render writes.
enum class Container
{
    wav,
    aiff,
    flac
};

// How samples are stored: integer of a depth, or IEEE float of 32 or 64 bits.
struct SampleFormat
{
    int bits = 16;
    bool isFloat = false;

    bool operator==(const SampleFormat&) const = default;
};

struct OutputFormat
{
    Container container = Container::wav;
    SampleFormat sample;
    // A WAV that may pass 4 GB is written as RF64, which libsndfile turns back into a plain WAV
    // (with a JUNK chunk in place of the 64-bit sizes) when it stays smaller.
    bool rf64 = false;

    juce::String description() const; // "WAV 24-bit", "AIFF 32-bit float"
    int sndfileFormat() const;        // libsndfile's major | subtype code
};

juce::String containerName(Container c);
juce::String extensionFor(Container c); // ".wav", ".aiff", ".flac"
// By a file name's extension (".wav", ".wave", ".aif", ".aiff", ".aifc", ".flac"), or by --type.
std::optional<Container> containerForExtension(const juce::String& fileName);
std::optional<Container> containerForType(const juce::String& type);
// FLAC holds integers of 8, 16 or 24 bits; WAV and AIFF also 32-bit integers and both floats.
bool canHold(Container c, SampleFormat s);

} // namespace korvane
