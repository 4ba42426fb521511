// Proves the block path allocates nothing and takes no lock: operator new and pthread_mutex_lock
// are counted on the audio thread while the processor runs.
#include "AudioThreadWatch.h"
#include "ProcessorRig.h"
#include "Signals.h"
#include "processor/ParameterIds.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace korvane
{
namespace
{

using test::AudioThreadScope;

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
    EXPECT_EQ(test::locksOnAudioThread(), 1);
    EXPECT_EQ(test::allocationsOnAudioThread(), 1);
}

TEST(RealTime, BlockPathNeitherAllocatesNorLocks)
{
    test::resetAudioThreadCounts();
    test::ProcessorRig rig(48000.0, 256);
    const int block = 256;
    auto l = test::sine(1000.0, 0.8, 48000.0, block), r = l;
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    auto processBlocks = [&](int count)
    {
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
    std::thread restorer(
        [&]
        {
            for (int i = 0; i < 50; ++i)
                rig.processor.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
            done = true;
        });
    while (!done)
        processBlocks(1);
    restorer.join();

    EXPECT_EQ(test::allocationsOnAudioThread(), 0);
    EXPECT_EQ(test::locksOnAudioThread(), 0);
}

} // namespace
} // namespace korvane
