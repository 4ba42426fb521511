// Proves the audio path never allocates: operator new is counted around the process calls.
#include "AudioThreadWatch.h"
#include "Signals.h"
#include "engine/CompressorEngine.h"

#include <gtest/gtest.h>

namespace korvane
{
namespace
{

TEST(RealTime, ProcessNeverAllocatesOnAnyPath)
{
    constexpr int block = 256, maxBlock = 512;
    for (bool track : {false, true})
    {
        SCOPED_TRACE(track);
        CompressorEngine engine;
        engine.setLowLatency(track);
        engine.setSettings({});
        engine.setOptions({});
        engine.prepare(48000.0, maxBlock);
        auto l = test::sine(1000.0, 0.8, 48000.0, 4096), r = l;
        auto key = test::sine(1000.0, 0.8, 48000.0, 4097); // key.data() + 1 is the right key
        std::vector<float> trace(4096);

        auto processBlocks = [&](int count, int size, bool mono = false)
        {
            const test::AudioThreadScope audio;
            for (int i = 0; i < count; ++i)
                engine.process(l.data(), mono ? nullptr : r.data(), size, key.data(), key.data() + 1,
                               trace.data());
        };

        test::resetAudioThreadCounts();
        processBlocks(8, block);
        CompressorSettings s;
        s.ratio = 2; // ratio crossfade
        engine.setSettings(s);
        processBlocks(4, block);
        s.ratio = 4; // queued change to ALL during the fade
        engine.setSettings(s);
        processBlocks(4, block);
        EngineOptions o;
        o.linked = false; // unlink, then link again with its delay and crossfade
        engine.setOptions(o);
        processBlocks(4, block);
        o.linked = true;
        o.mix = 0.3; // mix ramp with the dry path
        engine.setOptions(o);
        processBlocks(12, block);
        o.scfHz = 200.0;
        o.punch = true;
        o.ext = true;
        o.hf = true; // sidechain and HF fades
        engine.setOptions(o);
        processBlocks(12, block);
        s.engaged = false;
        engine.setSettings(s);
        engine.setMatchGain(0.5);
        processBlocks(4, block);
        processBlocks(2, 4096, false); // longer than the prepared maximum
        processBlocks(2, 4096, true);  // mono
        EXPECT_EQ(test::allocationsOnAudioThread(), 0);
        EXPECT_EQ(test::locksOnAudioThread(), 0);
    }
}

} // namespace
} // namespace korvane
