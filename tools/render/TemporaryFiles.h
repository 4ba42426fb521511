#pragma once

#include <juce_core/juce_core.h>

namespace korvane
{

// Hidden temporary files that a Ctrl-C, a kill or a closed pipe must not leave behind. The signal
// handler may only unlink plain paths, so they live in fixed slots; several renders running side
// by side each claim their own.
class TemporaryFiles
{
  public:
    // Installs the handler for SIGINT, SIGTERM, SIGHUP and SIGPIPE, except where the signal was
    // inherited as ignored; once, from main.
    static void removeOnSignal();

    // Watches a path until release (or until this object goes); a no-op when every slot is taken.
    class Watch
    {
      public:
        Watch() = default;
        explicit Watch(const juce::File& file) { watch(file); }
        ~Watch() { release(); }
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;
        void watch(const juce::File& file);
        void release();

      private:
        int slot_ = -1;
    };
};

} // namespace korvane
