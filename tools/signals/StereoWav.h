#pragma once

#include <vector>

namespace korvane
{

// Writes left and right, times gain, as a 24-bit stereo WAV at path (relative to the working
// folder; "-" is stdout). OUT is replaced only once the whole file is written, as korvane-render
// does it. On failure says why on stderr, prefixed by the tool's name, and leaves OUT as it was.
bool writeStereoWav24(const char* toolName, const char* path, const std::vector<double>& left,
                      const std::vector<double>& right, double gain, double sampleRate);

} // namespace korvane
