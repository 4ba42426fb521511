#pragma once

// Watches what code on the audio thread does: while an AudioThreadScope is alive on a thread,
// every operator new and every pthread_mutex_lock made on that thread is counted. Linking this
// library replaces the global operator new and interposes pthread_mutex_lock for the whole program.
namespace korvane::test
{

struct AudioThreadScope
{
    AudioThreadScope() noexcept;
    ~AudioThreadScope();
    AudioThreadScope(const AudioThreadScope&) = delete;
    AudioThreadScope& operator=(const AudioThreadScope&) = delete;
};

long allocationsOnAudioThread() noexcept;
long locksOnAudioThread() noexcept;
void resetAudioThreadCounts() noexcept;

} // namespace korvane::test
