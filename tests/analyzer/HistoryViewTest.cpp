#include "analyzer/HistoryView.h"
#include "AnalyzerRig.h"

#include <gtest/gtest.h>

#include <cmath>

namespace korvane
{
namespace
{

constexpr double frame = 1.0 / 60.0;

// Delivers points as the processor does at 48 kHz with 512-sample blocks polled at 60 fps: 12 or 13
// points a frame, 750 a second.
struct Delivery
{
    HistoryRing ring;
    HistoryView view{ring};
    double owed = 0.0;

    void frames(int count, float grDb = 0.0f)
    {
        for (int i = 0; i < count; ++i)
        {
            owed += 750.0 * frame;
            const int n = static_cast<int>(owed);
            owed -= n;
            test::append(ring, test::steadyPoints(n, grDb));
            view.advanceHistory(frame);
        }
    }
};

TEST(HistoryRing, PeaksAreHeldAndReleaseByOneOverEIn50Ms)
{
    HistoryRing ring;
    std::vector<HistoryPoint> points(200, HistoryPoint{-1.0f, 0.0f, 0.0f});
    points[0] = {-1.0f, 0.8f, 0.4f};
    points[100] = {-1.0f, std::nanf(""), std::numeric_limits<float>::infinity()};
    ring.append(points.data(), 200);
    EXPECT_EQ(ring.total(), 200);
    EXPECT_FLOAT_EQ(ring.point(0).outPeak, 0.8f);
    // 37.5 points are 50 ms at 750 points per second.
    EXPECT_NEAR(ring.point(75).outPeak, 0.8 * std::exp(-2.0), 1e-4);
    EXPECT_NEAR(ring.point(75).inPeak, 0.4 * std::exp(-2.0), 1e-4);
    EXPECT_EQ(ring.point(75).grDb, -1.0f);
    // Non-finite peaks count as silence.
    EXPECT_TRUE(std::isfinite(ring.point(100).outPeak));
    EXPECT_TRUE(std::isfinite(ring.point(100).inPeak));
}

TEST(HistoryRing, WindowsCoverOnlyPointsStillInTheRingAndReceived)
{
    HistoryRing ring;
    EXPECT_EQ(ring.minimumGr(-100, 100), 0.0f);
    EXPECT_EQ(ring.meanGr(-100, 100), 0.0f);
    test::append(ring, test::steadyPoints(HistoryRing::size, -10.0f));
    test::append(ring, test::steadyPoints(100, -2.0f));
    // The oldest 100 points at -10 dB have been overwritten by the newest ones.
    EXPECT_EQ(ring.minimumGr(0, 100), 0.0f);
    EXPECT_FLOAT_EQ(ring.minimumGr(100, 200), -10.0f);
    EXPECT_FLOAT_EQ(ring.meanGr(ring.total() - 200, ring.total() + 500), -6.0f);
}

TEST(HistoryView, ScrollsAtTheDeliveryRateBehindTheNewestPoint)
{
    Delivery d;
    d.frames(600);
    const double before = d.view.viewPosition();
    d.frames(60);
    // One second of frames moves the view by one second of points.
    EXPECT_NEAR(d.view.viewPosition() - before, 750.0, 2.0);
    // Steady delivery of 12 or 13 points a frame keeps a lag of 1.5 × 13 + 6 points behind.
    EXPECT_NEAR(d.view.lag(), 25.5, 0.25);
    EXPECT_LE(d.view.viewPosition(), static_cast<double>(d.ring.total()));
    EXPECT_NEAR(static_cast<double>(d.ring.total()) - d.view.viewPosition(), 25.5, 3.0);
}

TEST(HistoryView, LagRisesOnABurstAndDecaysBack)
{
    Delivery d;
    d.frames(300);
    const double steady = d.view.lag();
    // A host that stalled: 1.5 s of points arrive in one frame.
    test::append(d.ring, test::steadyPoints(1125, -3.0f));
    d.view.advanceHistory(frame);
    EXPECT_EQ(d.view.lag(), 187.5);
    // The view jumped: it was more than half a second behind its target.
    EXPECT_NEAR(static_cast<double>(d.ring.total()) - d.view.viewPosition(), 187.5, 1e-9);

    // The estimate decays by exp(-0.5) per second: still raised after 6 s, forgotten after 12 s.
    d.frames(60 * 6);
    const double after6s = d.view.lag();
    EXPECT_LT(after6s, 187.5);
    EXPECT_GT(after6s, steady + 50.0);
    d.frames(60 * 6);
    EXPECT_NEAR(d.view.lag(), steady, 1.0);
    EXPECT_NEAR(static_cast<double>(d.ring.total()) - d.view.viewPosition(), steady, 3.0);
}

TEST(HistoryView, APauseOfSeveralSecondsMovesTheViewByAtMostTheFrameStep)
{
    Delivery d;
    d.frames(120);
    // The message thread stalls for 3 s; the frame step is capped at 0.1 s and the delivered points
    // all arrive at once: the view jumps to its target instead of crawling.
    test::append(d.ring, test::steadyPoints(2250, -6.0f));
    d.view.advanceHistory(0.1);
    EXPECT_NEAR(static_cast<double>(d.ring.total()) - d.view.viewPosition(), 187.5, 1e-9);
}

TEST(HistoryView, StatisticsFollowTheSpanAtTheNextUpdate)
{
    Delivery d;
    // 10 s at 12 dB of reduction, then 10 s at 3 dB.
    d.frames(600, -12.0f);
    d.frames(600, -3.0f);
    d.view.updateHistoryStats(20);
    EXPECT_FLOAT_EQ(d.view.grSpanMax, -12.0f);
    EXPECT_NEAR(d.view.grSpanAverage, -7.5f, 0.05f);
    EXPECT_FLOAT_EQ(d.view.grNow, -3.0f);
    EXPECT_FLOAT_EQ(d.view.grMax3s, -3.0f);

    d.view.updateHistoryStats(5);
    EXPECT_FLOAT_EQ(d.view.grSpanMax, -3.0f);
    EXPECT_FLOAT_EQ(d.view.grSpanAverage, -3.0f);
}

TEST(HistoryView, NowAndThreeSecondReadoutsCoverTheirWindows)
{
    Delivery d;
    d.frames(60, -8.0f); // 1 s at 8 dB
    d.frames(60, -1.0f); // then 1 s at 1 dB
    d.view.updateHistoryStats(10);
    EXPECT_FLOAT_EQ(d.view.grNow, -1.0f);
    EXPECT_FLOAT_EQ(d.view.grMax3s, -8.0f);
    d.frames(60 * 3, -1.0f);
    d.view.updateHistoryStats(10);
    EXPECT_FLOAT_EQ(d.view.grMax3s, -1.0f);
}

TEST(HistoryView, WithoutAudioEverythingReadsZero)
{
    HistoryRing ring;
    HistoryView view(ring);
    for (int i = 0; i < 30; ++i)
        view.advanceHistory(frame);
    view.updateHistoryStats(10);
    EXPECT_EQ(view.viewPosition(), 0.0);
    EXPECT_EQ(view.grNow, 0.0f);
    EXPECT_EQ(view.grMax3s, 0.0f);
    EXPECT_EQ(view.grSpanMax, 0.0f);
    EXPECT_EQ(view.grSpanAverage, 0.0f);
    EXPECT_EQ(formatGainDb(view.grNow), "0.0");
}

TEST(HistoryView, StaticLayerHasTheGridLabelsLegendAndButtons)
{
    test::RecordingPainter painter;
    juce::Image image(juce::Image::RGB, 1159, 736, true);
    juce::Graphics g(image);
    g.addTransform(juce::AffineTransform::scale(0.5f));
    HistoryView::drawAnalyzerStatic(g, painter, 20, true);
    for (const char* text : {"GAIN REDUCTION HISTORY", "TRANSIENT 20 ms", "input peak", "output peak",
                             "gain reduction", "now", "20 s", "2 s", "0", "24", "16 ms"})
        EXPECT_TRUE(painter.saw(text)) << text;
    // A 20 s span is labelled every 2 s.
    EXPECT_FALSE(painter.saw("1 s"));
    EXPECT_EQ(painter.pills, (std::vector<juce::String>{"5 s off", "10 s off", "20 s on", "HOLD on"}));

    test::RecordingPainter five;
    HistoryView::drawAnalyzerStatic(g, five, 5, false);
    EXPECT_TRUE(five.saw("1 s"));
    EXPECT_TRUE(five.saw("5 s"));
    EXPECT_EQ(five.pills.back(), "HOLD off");
}

} // namespace
} // namespace korvane
