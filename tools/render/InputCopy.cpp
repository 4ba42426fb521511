/*
 * Turns a stream input into a hidden temporary file. stdinCopy and fileToRead check the source and
 * hand a descriptor to copyFrom. copyFrom creates the temporary file, registers it with watch_,
 * and copies bytes until end of input. fileToRead returns regular files, folders and missing paths
 * unchanged. Every failure throws RenderError, and only a terminal on stdin counts as a usage
 * error.
 */
#include "tools/render/InputCopy.h"

#include "tools/render/FileDescriptor.h"
#include "tools/render/RenderError.h"
#include "tools/render/StandardStreams.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane
{

namespace
{

[[noreturn]] void fail(const juce::String& message, int code = RenderError::failure)
{
    throw RenderError(message.toStdString(), code);
}

// Something that exists and is neither a regular file nor a folder (following symlinks): a pipe,
// a socket, a character device.
bool isStream(const juce::File& path)
{
    // stat follows symlinks, so a link to a pipe counts as a stream. A path that cannot be stat'ed
    // counts as none and is returned unchanged, leaving the later reader to report it.
    struct stat info = {};
    return ::stat(path.getFullPathName().toRawUTF8(), &info) == 0 && !S_ISREG(info.st_mode) &&
           !S_ISDIR(info.st_mode);
}

} // namespace

InputCopy::~InputCopy() = default;

juce::File InputCopy::stdinCopy()
{
    if (StandardStreams::wasClosed(STDIN_FILENO))
        fail("IN is - but stdin is closed");
    // Reading audio from an interactive terminal would wait on typed input, so it is refused up
    // front.
    if (::isatty(STDIN_FILENO) == 1)
        fail("IN is - but stdin is a terminal; pipe the audio in", RenderError::usage);
    copyFrom(STDIN_FILENO, "stdin");
    return copy_->getFile();
}

juce::File InputCopy::fileToRead(const juce::File& path, const juce::String& nameForMessages)
{
    if (!isStream(path))
        return path;
    const FileDescriptor in{::open(path.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0)
        fail("cannot open " + nameForMessages + ": " + systemError());
    copyFrom(in.fd, nameForMessages);
    return copy_->getFile();
}

void InputCopy::copyFrom(int fd, const juce::String& nameForMessages)
{
    copy_ = std::make_unique<juce::TemporaryFile>(".audio", juce::TemporaryFile::useHiddenFile);
    watch_.watch(copy_->getFile());
    juce::FileOutputStream out(copy_->getFile());
    if (!out.openedOk())
        fail("cannot copy " + nameForMessages + " to " + copy_->getFile().getFullPathName() + ": " +
             out.getStatus().getErrorMessage());
    std::vector<char> buffer(1 << 16);
    for (;;)
    {
        // Reads in 64 KiB chunks, retrying reads that a signal interrupts. Zero means end of
        // input, so an empty stream gives an empty copy.
        const auto got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            fail("cannot read " + nameForMessages + ": " + systemError());
        if (got == 0)
            break;
        // A failed write most often means the disk is full, which is why the message asks about
        // it.
        if (!out.write(buffer.data(), static_cast<size_t>(got)))
            fail("cannot copy " + nameForMessages + " to " + copy_->getFile().getFullPathName() +
                 " (is the disk full?)");
    }
    // Buffered data is flushed before the status is checked, so an error in the final writes is
    // still reported.
    out.flush();
    if (out.getStatus().failed())
        fail("cannot copy " + nameForMessages + ": " + out.getStatus().getErrorMessage());
}

} // namespace korvane
