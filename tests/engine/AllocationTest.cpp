// Proves the audio path never allocates: every operator new in this test binary is counted while
// a flag is up, around process calls only.
#include "CompressorEngine.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
} // namespace

void* operator new(std::size_t size)
{
    if (counting.load(std::memory_order_relaxed))
        allocations.fetch_add(1, std::memory_order_relaxed);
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
        auto l = test::sine(1000.0, 0.8, 48000.0, 4096), r = l, key = l;
        std::vector<float> trace(4096);

        auto processBlocks = [&](int count, int size, bool mono = false) {
            counting = true;
            for (int i = 0; i < count; ++i)
                engine.process(l.data(), mono ? nullptr : r.data(), size, key.data(), key.data() + 1,
                               trace.data());
            counting = false;
        };

        allocations = 0;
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
        EXPECT_EQ(allocations.load(), 0);
    }
}

} // namespace
} // namespace korvane
