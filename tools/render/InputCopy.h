#pragma once

#include "tools/render/TemporaryFiles.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace korvane
{

// Audio that arrives as a stream, stdin ("-") or a path that is not a regular file (a named pipe,
// /dev/stdin, a shell's <(command)), can be read only once. It is copied, once, into a hidden
// temporary file, and everything else (recognising the format by its content, the header's claimed
// length, the data to its real end) reads that copy, so the render is the one the same bytes give
// from a file on disk. Regular files are read where they are.
class InputCopy
{
  public:
    InputCopy() = default;
    ~InputCopy();
    InputCopy(const InputCopy&) = delete;
    InputCopy& operator=(const InputCopy&) = delete;

    // The file to read for path: path itself, or a copy of the stream it names. nameForMessages is
    // the name in quotes. Throws RenderError.
    juce::File fileToRead(const juce::File& path, const juce::String& nameForMessages);
    // A copy of stdin, which must be neither closed nor a terminal.
    juce::File stdinCopy();

  private:
    void copyFrom(int fd, const juce::String& nameForMessages);

    TemporaryFiles::Watch watch_; // released only after the copy is gone
    std::unique_ptr<juce::TemporaryFile> copy_;
};

} // namespace korvane
