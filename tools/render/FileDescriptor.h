#pragma once

#include <juce_core/juce_core.h>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace korvane
{

// A POSIX file descriptor closed when it goes out of scope; -1 holds none.
struct FileDescriptor
{
    explicit FileDescriptor(int descriptor) noexcept : fd(descriptor) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }

    const int fd;
};

// What the last failed system call said, for a one-line message.
inline juce::String systemError()
{
    return juce::String(std::strerror(errno));
}

} // namespace korvane
