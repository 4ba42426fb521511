/*
 * Runs audio through a processor rig and checks what a TelemetryReader drains from the processor's
 * telemetry: the gain-reduction history, the transient captures passed to registered
 * TransientViews, the output level, the active path and the sample rate. A reader is made directly
 * or through TelemetryReader::shared, which gives every caller the same object; once every holder
 * has released it, the next call starts a fresh history. Each test runs audio, then calls poll,
 * then lets the views pull their share. The last test polls on this thread while another thread
 * writes.
 */
#include "editor/TelemetryReader.h"
#include "AnalyzerRig.h"
#include "ProcessorRig.h"
#include "Signals.h"
#include "analyzer/HistoryView.h"
#include "analyzer/TransientView.h"
#include "processor/ParameterIds.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace korvane
{
namespace
{

TEST(TelemetryReader, AnOverflowedQueueIsDiscardedAndTheHistoryGoesOnFromNewData)
{
    test::ProcessorRig rig;
    // Twelve seconds at one history point per 64 samples is 9000 points, more than the queue's
    // 8191, so it overflows before any reader exists.
    auto l = test::sine(1000.0, 0.5, 48000.0, 48000 * 12);
    auto r = l;
    rig.run(l, r, 512); // no editor reading: the queue fills at 8191 points
    TelemetryReader reader(rig.processor.telemetry);
    // The first poll adds nothing from the overflowed queue and counts all 8191 of its points as
    // discarded.
    EXPECT_EQ(reader.poll(), 0);
    EXPECT_EQ(reader.history().total(), 0);
    EXPECT_EQ(reader.historyDiscarded(), 8191);

    l = test::sine(1000.0, 0.5, 48000.0, 48000);
    r = l;
    rig.run(l, r, 512);
    // One more second gives 48000 / 64 = 750 fresh points, all kept; the newest shows reduction
    // and an output peak within 0.45 of the 0.5 sine.
    EXPECT_EQ(reader.poll(), 750);
    EXPECT_EQ(reader.history().total(), 750);
    EXPECT_LT(reader.history().point(749).grDb, -1.0f);
    EXPECT_NEAR(reader.history().point(749).outPeak, 0.5f, 0.45f);
}

// An editor opened after some hits shows them, as it shows the history of the same time; once the
// history has overflowed, the transients queued in that stale stretch go with it.
TEST(TelemetryReader, ANewReaderShowsTheTransientsQueuedWithTheHistoryItShows)
{
    struct Case
    {
        int seconds;
        bool shown;
    };
    // One second (750 points) fits the history queue, so its hits are shown; twelve seconds
    // overflow it, and the poll drops the transients along with the stale history.
    for (const auto c : {Case{1, true}, Case{12, false}})
    {
        test::ProcessorRig rig;
        auto l = test::drumHits(48000 * c.seconds, 9600, 0.8f);
        auto r = l;
        rig.run(l, r, 256); // no editor open
        ASSERT_GT(rig.processor.telemetry.transientsReady(), 0);
        TelemetryReader reader(rig.processor.telemetry);
        TransientView view;
        reader.addTransientView(view);
        reader.poll();
        view.pollTransients(1.0);
        // Either way, the poll empties the transient queue.
        EXPECT_EQ(rig.processor.telemetry.transientsReady(), 0) << c.seconds << " s";
        EXPECT_EQ(view.current().length, c.shown ? 960 : 0) << c.seconds << " s";
        EXPECT_EQ(reader.history().total() > 0, c.shown) << c.seconds << " s";
        reader.removeTransientView(view);
    }
}

TEST(TelemetryReader, EveryViewAndEveryEditorSeesEveryRecord)
{
    test::ProcessorRig rig;
    auto& telemetry = rig.processor.telemetry;
    auto first = TelemetryReader::shared(telemetry);
    auto second = TelemetryReader::shared(telemetry); // a second editor on the same processor
    // Both editors hold one reader, so the queues are drained in one place.
    ASSERT_EQ(first.get(), second.get());

    TransientView a, b;
    first->addTransientView(a);
    second->addTransientView(b);
    HistoryView historyA(first->history()), historyB(second->history());

    auto l = test::drumHits(48000, 9600, 0.8f);
    auto r = l;
    rig.run(l, r, 256);
    // Each editor polls on its own frame; the second finds the queues empty but misses nothing.
    EXPECT_EQ(first->poll(), 750);
    EXPECT_EQ(second->poll(), 0);
    historyA.advanceHistory(1.0 / 60.0);
    historyB.advanceHistory(1.0 / 60.0);
    // Both HistoryViews wrap the same history, so one 1/60 s frame brings each to all 750 points.
    EXPECT_EQ(historyA.arrival(), 750.0);
    EXPECT_EQ(historyB.arrival(), 750.0);
    a.pollTransients(1.0);
    b.pollTransients(1.0);
    EXPECT_EQ(a.current().length, 960);
    EXPECT_EQ(b.current().length, 960);
    // Both views received the same capture, so their rise analyses agree.
    EXPECT_EQ(a.analysis().riseSamples(), b.analysis().riseSamples());

    first->removeTransientView(a);
    second->removeTransientView(b);
    first.reset();
    second.reset();
    // With every editor closed the reader is gone; the next editor starts a fresh history.
    EXPECT_EQ(TelemetryReader::shared(telemetry)->history().total(), 0);
}

TEST(TelemetryReader, LevelIsTheMeanAbsoluteOutputAndHoldsWithoutAudio)
{
    test::ProcessorRig rig;
    TelemetryReader reader(rig.processor.telemetry);
    reader.poll();
    // Before any audio, the level is 0.
    EXPECT_EQ(reader.level(), 0.0f);
    // Bypassed, the output is the (delayed) input: a 0.5 sine has a mean absolute value of 1/π.
    auto l = test::sine(997.0, 0.5, 48000.0, 48000);
    std::vector<float> r(l.size(), 0.0f);
    rig.run(l, r, 512, true);
    reader.poll();
    EXPECT_NEAR(reader.level(), 1.0 / juce::MathConstants<double>::pi, 0.005);
    // A second poll with no new audio keeps the last level instead of falling to 0.
    reader.poll();
    EXPECT_NEAR(reader.level(), 1.0 / juce::MathConstants<double>::pi, 0.005);
}

TEST(TelemetryReader, ActivePathAndRateComeFromTheTelemetry)
{
    test::ProcessorRig rig(44100.0, 512);
    TelemetryReader reader(rig.processor.telemetry);
    EXPECT_FALSE(reader.trackActive());
    EXPECT_EQ(reader.sampleRate(), 44100.0f);
    // trackActive is checked right after each run, with no poll, so it follows the telemetry
    // directly.
    rig.set(ids::track, 1.0f);
    std::vector<float> l(44100, 0.0f), r(44100, 0.0f);
    rig.run(l, r, 512);
    EXPECT_TRUE(reader.trackActive());
    rig.set(ids::track, 0.0f);
    rig.run(l, r, 512);
    EXPECT_FALSE(reader.trackActive());
}

TEST(TelemetryReader, AFasterAttackShowsAShorterRise)
{
    float medians[2] = {};
    for (int fast = 0; fast < 2; ++fast)
    {
        test::ProcessorRig rig;
        // medians[0] holds the slowest attack (0) and medians[1] the fastest (1).
        rig.set(ids::attack, fast == 1 ? 1.0f : 0.0f);
        rig.set(ids::input, 0.8f);
        TelemetryReader reader(rig.processor.telemetry);
        TransientView view;
        reader.addTransientView(view);
        // Hits every 0.5 s, polled at 60 frames per second.
        auto l = test::drumHits(48000 * 6, 24000, 0.7f);
        auto r = l;
        // 800 samples is one 60 fps frame at 48 kHz, processed as two 400-sample blocks.
        const int perFrame = 800;
        for (int start = 0; start + perFrame <= static_cast<int>(l.size()); start += perFrame)
        {
            std::vector<float> bl(l.begin() + start, l.begin() + start + perFrame), br = bl;
            rig.run(bl, br, 400);
            reader.poll();
            view.pollTransients(start / 48000.0);
        }
        // Six seconds of hits every 0.5 s give up to 12 rises; at least 8 must be counted, with
        // reduction deeper than -3 dB.
        ASSERT_GE(view.risesCounted(), 8) << fast;
        EXPECT_LT(view.analysis().deepestDb, -3.0f) << fast;
        medians[fast] = view.medianRiseMs();
    }
    // Slowest attack about 23 times the fastest time constant: the measured rises differ widely.
    EXPECT_GT(medians[0], 3.0f * medians[1]);
    EXPECT_GT(medians[1], 0.0f);
}

TEST(TelemetryReader, DrainsWhileTheAudioThreadWrites)
{
    test::ProcessorRig rig(48000.0, 256);
    auto reader = TelemetryReader::shared(rig.processor.telemetry);
    TransientView view;
    reader->addTransientView(view);
    HistoryView history(reader->history());

    std::atomic<bool> done{false};
    std::thread audio(
        [&]
        {
            auto l = test::drumHits(48000 * 3, 4800, 0.8f);
            auto r = l;
            rig.run(l, r, 256);
            done.store(true);
        });
    double now = 1.0;
    std::int64_t lastTotal = 0;
    while (!done.load())
    {
        reader->poll();
        history.advanceHistory(0.002);
        view.pollTransients(now);
        now += 0.002;
        // The history total never decreases while the other thread is writing.
        EXPECT_GE(reader->history().total(), lastTotal);
        lastTotal = reader->history().total();
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    audio.join();
    reader->poll();
    view.pollTransients(now + 1.0);
    // Three seconds make 48000 * 3 / 64 = 2250 points, and each one is either in the history or
    // counted as discarded.
    EXPECT_EQ(reader->history().total() + reader->historyDiscarded(), 48000 * 3 / 64);
    EXPECT_GT(view.current().length, 0);
    for (std::int64_t n = 0; n < reader->history().total(); ++n)
        ASSERT_TRUE(std::isfinite(reader->history().point(n).grDb));
    reader->removeTransientView(view);
}

} // namespace
} // namespace korvane
