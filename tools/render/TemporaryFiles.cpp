#include "tools/render/TemporaryFiles.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace korvane
{

namespace
{

// Enough for a batch at its most: 32 renders at once, each with copies of a streamed input and
// sidechain and its OUT, and as many finished files waiting for their reports.
constexpr int numSlots = 128;
char paths[numSlots][4096];
std::atomic<bool> taken[numSlots];

extern "C" void removeTemporariesAndExit(int signalNumber)
{
    for (auto& path : paths)
        if (path[0] != '\0')
            ::unlink(path);
    std::_Exit(128 + signalNumber);
}

} // namespace

void TemporaryFiles::removeOnSignal()
{
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
    {
        // A signal the caller set to be ignored (nohup, a shell's trap '') stays ignored: the
        // program was asked to survive it.
        struct sigaction current = {};
        if (::sigaction(s, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            continue;
        struct sigaction handler = {};
        handler.sa_handler = removeTemporariesAndExit;
        sigemptyset(&handler.sa_mask);
        ::sigaction(s, &handler, nullptr);
    }
}

void TemporaryFiles::Watch::watch(const juce::File& file)
{
    release();
    if (file == juce::File())
        return;
    const auto path = file.getFullPathName().toStdString();
    if (path.size() >= sizeof(paths[0]))
        return;
    for (int s = 0; s < numSlots; ++s)
        if (!taken[s].exchange(true))
        {
            std::memcpy(paths[s], path.c_str(), path.size() + 1);
            slot_ = s;
            return;
        }
}

void TemporaryFiles::Watch::release()
{
    if (slot_ < 0)
        return;
    paths[slot_][0] = '\0';
    taken[slot_].store(false);
    slot_ = -1;
}

} // namespace korvane
