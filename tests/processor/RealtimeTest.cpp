// Proves the block path allocates nothing and takes no lock: operator new and pthread_mutex_lock
// are replaced in this test binary and count calls made on the audio thread while a flag is up.
#include "ParameterIds.h"
#include "ProcessorRig.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <mutex>
#include <cstdlib>
#include <new>
#include <thread>

namespace
{
thread_local bool onAudioThread = false;
std::atomic<long> allocations{0};
std::atomic<long> locks{0};
} // namespace

void* operator new(std::size_t size)
{
    if (onAudioThread)
        allocations.fetch_add(1);
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    return ::operator new(size);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    using Lock = int (*)(pthread_mutex_t*);
    static const Lock real = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    if (onAudioThread)
        locks.fetch_add(1);
    return real(mutex);
}

namespace korvane
{
namespace
{

struct AudioThreadScope
{
    AudioThreadScope() { onAudioThread = true; }
    ~AudioThreadScope() { onAudioThread = false; }
};

TEST(RealTime, TheWatchersSeeAllocationsAndLocks)
{
    {
        const AudioThreadScope audio;
        std::mutex m;
        m.lock();
        m.unlock();
        int* volatile p = new int(3); // volatile: the pair may not be elided
        delete p;
    }
    EXPECT_EQ(locks.exchange(0), 1);
    EXPECT_EQ(allocations.exchange(0), 1);
}

TEST(RealTime, BlockPathNeitherAllocatesNorLocks)
{
    allocations = 0;
    locks = 0;
    test::ProcessorRig rig(48000.0, 256);
    const int block = 256;
    auto l = test::sine(1000.0, 0.8, 48000.0, block), r = l;
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    auto processBlocks = [&](int count) {
        for (int i = 0; i < count; ++i)
        {
            buffer.copyFrom(0, 0, l.data(), block);
            buffer.copyFrom(1, 0, r.data(), block);
            const AudioThreadScope audio;
            rig.processor.processBlock(buffer, midi);
        }
    };

    rig.set(ids::match, 1.0f);
    processBlocks(2100); // the learner publishes; the history FIFO fills (no reader)
    ASSERT_EQ(rig.processor.telemetry.historyReady(), 8191);

    rig.set(ids::ratio, 2.0f); // ratio crossfade
    rig.set(ids::mix, 40.0f);  // mix ramp
    rig.set(ids::link, 0.0f);  // unlinking
    processBlocks(10);
    rig.set(ids::track, 1.0f); // path switch: fade out, gap, fade in
    processBlocks(10);
    rig.set(ids::track, 0.0f);
    processBlocks(2);
    rig.set(ids::track, 1.0f); // reversed mid-switch
    processBlocks(10);
    rig.processor.reset();
    processBlocks(2);

    // A state restore on another thread while the audio thread runs.
    juce::MemoryBlock state;
    rig.processor.getStateInformation(state);
    std::atomic<bool> done{false};
    std::thread restorer([&] {
        for (int i = 0; i < 50; ++i)
            rig.processor.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        done = true;
    });
    while (!done)
        processBlocks(1);
    restorer.join();

    EXPECT_EQ(allocations.load(), 0);
    EXPECT_EQ(locks.load(), 0);
}

} // namespace
} // namespace korvane
