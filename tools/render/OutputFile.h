#pragma once

#include "tools/render/TemporaryFiles.h"

#include <juce_core/juce_core.h>

namespace korvane
{

// A file a tool writes, put in place only when it is finished: the bytes go to a hidden temporary
// file beside OUT, and commit() renames that over OUT, so a failed or interrupted run leaves an
// existing OUT as it was and no partial file behind. The temporary name is short, so any name the
// folder can hold can be OUT. A symlink is written through (its target is replaced, the link
// stays), and an existing file keeps its permissions. What cannot be replaced by a rename, "-"
// (stdout) and an existing device or named pipe, is staged in the temporary folder and copied into
// on commit. Throws RenderError.
class OutputFile
{
  public:
    // Checks OUT (as typed, relative to the working folder) and creates the temporary file. With
    // noClobber, commit() refuses to replace a file that appeared in the meantime.
    explicit OutputFile(const juce::String& asTyped, bool noClobber = false);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Where to write the bytes.
    const juce::File& file() const { return staging_; }
    // "stdout" or the name in quotes, for messages.
    juce::String name() const;

    // Moves or copies the finished bytes to OUT; once.
    void commit();

    // The checks alone: OUT is not a folder, its folder exists, and both may be written.
    static void checkDestination(const juce::File& file, const juce::String& asTyped);

  private:
    void copyInto(int fd, const juce::String& where) const;

    juce::String asTyped_;
    juce::File target_; // symlinks followed; empty for stdout
    juce::File staging_;
    TemporaryFiles::Watch watch_;
    bool replaces_ = true; // false: copied into (stdout, a device, a pipe)
    bool noClobber_;
    bool committed_ = false;
};

} // namespace korvane
