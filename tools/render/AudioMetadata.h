#pragma once

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

namespace korvane
{

// What korvane-render carries from IN to OUT besides the audio: the text tags (WAV INFO, AIFF
// name/author/annotation chunks, FLAC Vorbis comments, all through libsndfile's string fields),
// the broadcast-WAV bext chunk and the iXML chunk, kept as raw bytes.
struct AudioMetadata
{
    std::vector<std::pair<int, std::string>> strings; // libsndfile SF_STR_* id, UTF-8 value
    std::vector<char> bext;                           // an SF_BROADCAST_INFO_VAR as libsndfile filled it
    std::vector<char> ixml;
    juce::StringArray notCarried; // what the input holds that is never copied ("cue points", ...)

    bool empty() const { return strings.empty() && bext.empty() && ixml.empty() && notCarried.isEmpty(); }
};

} // namespace korvane
