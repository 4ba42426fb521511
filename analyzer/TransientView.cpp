/*
 * Keeps the transient captures the processor sends and draws them with fading ghosts and a dashed
 * before-the-change reference. offerTransient holds the loudest capture in the pending slot.
 * pollTransients promotes it at most once per commitInterval, moving the old current capture into
 * the ghosts and measuring the rise. checkSettings copies the current capture as the reference
 * when the sound settings change after a still moment. Captures live in fixed storage and change
 * roles only by pointer swaps, and each caches images per layout that drawing reuses.
 */
#include "analyzer/TransientView.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace korvane
{

namespace
{
float finiteOrZero(float x) noexcept
{
    return std::isfinite(x) ? x : 0.0f;
}

float grToY(float grDb, float top, float height) noexcept
{
    return top + height * std::clamp(-grDb / 24.0f, 0.0f, 1.0f);
}

struct CapturePaths
{
    juce::Path input, output, grArea, grCurve;
};

// The capture laid over the plot: its own peak reaches 42.5 % of the height from the centre line,
// the output is the input scaled by the gain reduction, and 24 dB of reduction fills the height.
CapturePaths buildPaths(const TransientSnapshot& c, juce::Rectangle<float> plot, bool withWaves)
{
    CapturePaths paths;
    const int n = std::clamp(static_cast<int>(c.length), 0, TransientSnapshot::capacity);
    if (n < 1)
        return paths;
    const float L = plot.getX(), T = plot.getY(), W = plot.getWidth(), H = plot.getHeight();
    const float yc = T + H / 2.0f;
    float peak = 0.0f;
    for (int i = 0; i < n; ++i)
        peak = std::max(peak, std::abs(c.input[i]));
    // k scales the capture so its largest absolute input reaches 42.5 % of the height from the
    // centre line. The floor on peak avoids dividing by zero for a silent capture.
    const float k = 0.425f * H / std::max(0.000000001f, peak);
    // Sample i sits at L + i * W / n, so the last sample lands one column short of the right edge.
    const float columnWidth = W / static_cast<float>(n);

    // The area starts at the top-left, follows the curve and returns to the top above the last
    // sample, which fills the region between 0 dB and the curve.
    paths.grArea.startNewSubPath(L, T);
    for (int i = 0; i < n; ++i)
    {
        const float x = L + static_cast<float>(i) * columnWidth;
        const float grY = grToY(c.gr[i], T, H);
        if (withWaves)
        {
            const float in = c.input[i];
            // The output is the input times the reduction as a linear gain: -6 dB gives about 0.5.
            const float out = in * std::pow(10.0f, c.gr[i] / 20.0f);
            if (i == 0)
            {
                paths.input.startNewSubPath(x, yc - k * in);
                paths.output.startNewSubPath(x, yc - k * out);
            }
            else
            {
                paths.input.lineTo(x, yc - k * in);
                paths.output.lineTo(x, yc - k * out);
            }
        }
        paths.grArea.lineTo(x, grY);
        if (i == 0)
            paths.grCurve.startNewSubPath(x, grY);
        else
            paths.grCurve.lineTo(x, grY);
    }
    paths.grArea.lineTo(L + static_cast<float>(n - 1) * columnWidth, T);
    paths.grArea.closeSubPath();
    return paths;
}

juce::Rectangle<int> toDevice(juce::Rectangle<float> r, float d) noexcept
{
    return (r * d).getSmallestIntegerContainer();
}

// A cleared image covering `area` (device pixels) with a context that draws in panel units.
juce::Image makeImage(juce::Rectangle<int> area)
{
    // Both sides are at least 1 pixel and the image starts cleared, so even an empty area gives a
    // drawable image.
    return juce::Image(juce::Image::ARGB, std::max(1, area.getWidth()), std::max(1, area.getHeight()), true);
}

juce::AffineTransform panelToImage(juce::Rectangle<int> area, float d) noexcept
{
    // Scales panel units to device pixels, then shifts so the area's top-left becomes the image
    // origin.
    return juce::AffineTransform::scale(d).translated(static_cast<float>(-area.getX()),
                                                      static_cast<float>(-area.getY()));
}

const juce::PathStrokeType thinStroke(float width)
{
    return juce::PathStrokeType(width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
}

juce::String riseLabel()
{
    // "rise 10–90 %" with an en dash, then two spaces.
    return juce::String(juce::CharPointer_UTF8("rise 10\xe2\x80\x93"
                                               "90 %  "));
}
} // namespace

const TransientSnapshot& TransientView::Capture::snapshot() const noexcept
{
    // Zero-initialised and never written: its pages stay unmapped but for the header's.
    static const TransientSnapshot none{};
    // An unwritten capture reads as this snapshot with length 0, so callers test length rather
    // than the pointer.
    return data != nullptr ? *data : none;
}

TransientSnapshot& TransientView::Capture::writable()
{
    // The snapshot is allocated on the first write only.
    if (data == nullptr)
        data = std::make_unique<TransientSnapshot>();
    return *data;
}

void TransientView::Capture::discardRenderings() noexcept
{
    // Dropping every cached image makes the next draw rebuild it from the current data.
    for (auto& r : full)
        r.discard();
    for (auto& r : outline)
        r.discard();
}

SoundSettings SoundSettings::of(const juce::AudioProcessorValueTreeState& parameters) noexcept
{
    SoundSettings s;
    // Only parameters that shape the sound and have a raw value are copied into their slot, so
    // only those feed checkSettings' comparison.
    for (std::size_t i = 0; i < params::all.size(); ++i)
        if (params::all[i]->shapesSound())
            if (const auto* raw = parameters.getRawParameterValue(params::all[i]->id))
                s.values[i] = raw->load(std::memory_order_relaxed);
    return s;
}

bool SoundSettings::operator==(const SoundSettings& other) const noexcept
{
    // The comparison is bytewise, so identical NaN bits compare equal and +0 and -0 differ, unlike
    // float ==.
    return std::memcmp(values.data(), other.values.data(), sizeof(values)) == 0;
}

TransientView::TransientView(const SoundSettings& initialSettings) : lastSettings_(initialSettings)
{
    // Slot 0 is current, 1 pending, the next ones the ghosts and 8 the before reference. commit
    // only rotates these pointers and never moves capture data.
    currentCapture_ = &storage_[0];
    pendingCapture_ = &storage_[1];
    for (size_t i = 0; i < ghostCaptures_.size(); ++i)
        ghostCaptures_[i] = &storage_[2 + i];
    beforeCapture_ = &storage_[8];
}

TransientView::~TransientView() = default;

void TransientView::offerTransient(const TransientSnapshot& snapshot) noexcept
{
    // The capture's loudness is its largest finite absolute input sample.
    const int n = std::clamp(static_cast<int>(snapshot.length), 0, TransientSnapshot::capacity);
    float peak = 0.0f;
    for (int i = 0; i < n; ++i)
        peak = std::max(peak, std::abs(finiteOrZero(snapshot.input[i])));
    // An occupied pending slot is replaced only by a strictly louder capture. An empty one accepts
    // anything, even silence.
    if (pendingCapture_->snapshot().length != 0 && !(peak > pendingPeak_))
        return;
    auto& pending = pendingCapture_->writable();
    pending.length = n;
    pending.preRoll = snapshot.preRoll;
    // A non-finite or non-positive sample rate falls back to 48 kHz.
    pending.sampleRate =
        std::isfinite(snapshot.sampleRate) && snapshot.sampleRate > 0.0f ? snapshot.sampleRate : 48000.0f;
    for (int i = 0; i < n; ++i)
    {
        // Non-finite samples are stored as 0, so analysis and drawing only ever see finite
        // numbers.
        pending.input[i] = finiteOrZero(snapshot.input[i]);
        pending.gr[i] = finiteOrZero(snapshot.gr[i]);
    }
    pendingPeak_ = peak;
}

void TransientView::pollTransients(double now) noexcept
{
    frameTime_ = now;
    if (transientHold_)
        return; // captures keep competing in the pending slot until HOLD is released
    if (pendingCapture_->snapshot().length == 0)
        return;
    // The first capture commits at once. After that, commits are at least commitInterval apart,
    // and louder captures keep replacing the pending one in between.
    if (currentCapture_->snapshot().length != 0 && now - lastCommitTime_ < commitInterval)
        return;
    commit(now);

    currentAnalysis_ = analyseRise(currentCapture_->snapshot());
    if (currentAnalysis_.valid)
    {
        const double rate = currentCapture_->snapshot().sampleRate;
        // Rise times go into a ring of riseSlots entries. checkSettings resets riseCount_, so the
        // median only covers captures since the last settings change.
        riseTimesMs_[static_cast<size_t>(riseIndex_)] =
            static_cast<float>(static_cast<double>(currentAnalysis_.riseSamples()) / rate * 1000.0);
        riseIndex_ = (riseIndex_ + 1) % riseSlots;
        riseCount_ = std::min(riseCount_ + 1, riseSlots);
        // Collects the riseCount_ newest entries, newest first. Example: with riseIndex_ 2 they
        // are slots 1, 0 and then the last slot.
        std::array<float, riseSlots> newest{};
        for (int i = 0; i < riseCount_; ++i)
            newest[static_cast<size_t>(i)] =
                riseTimesMs_[static_cast<size_t>((riseIndex_ - 1 - i + riseSlots) % riseSlots)];
        riseMedianMs_ = medianOf(newest.data(), riseCount_);
    }
}

void TransientView::commit(double now) noexcept
{
    // The oldest ghost's storage becomes the next pending slot, so storage cycles: pending,
    // current, ghost 0 and so on to the oldest ghost, then pending again.
    Capture* spare = ghostCaptures_[ghostSlots - 1];
    for (int i = ghostSlots - 1; i > 0; --i)
    {
        ghostCaptures_[static_cast<size_t>(i)] = ghostCaptures_[static_cast<size_t>(i - 1)];
        ghostTimes_[static_cast<size_t>(i)] = ghostTimes_[static_cast<size_t>(i - 1)];
    }
    ghostCaptures_[0] = currentCapture_;
    ghostTimes_[0] = now;
    ghostCount_ = std::min(ghostCount_ + 1, ghostSlots);
    currentCapture_ = pendingCapture_;
    pendingCapture_ = spare;
    // Marking the slot empty lets offerTransient accept the next capture at any loudness.
    if (pendingCapture_->data != nullptr)
        pendingCapture_->data->length = 0;
    pendingPeak_ = 0.0f;
    lastCommitTime_ = now;
    ++commitCount_;

    // The new current capture holds new data; the spare holds nothing shown; older ghosts are only
    // drawn as outlines from now on (ghost 0 keeps its full image for the cross-fade).
    currentCapture_->discardRenderings();
    pendingCapture_->discardRenderings();
    for (int i = 1; i < ghostSlots; ++i)
        for (auto& r : ghostCaptures_[static_cast<size_t>(i)]->full)
            r.discard();
}

void TransientView::checkSettings(const SoundSettings& settings, double now) noexcept
{
    frameTime_ = now;
    if (settings == lastSettings_)
        return;
    // A knob turned continuously changes the settings on many frames: only the first change after
    // a still moment keeps the reference, so it shows the capture from before the whole gesture.
    if (now - lastChangeTime_ > stillnessSeconds && currentCapture_->snapshot().length > 1)
    {
        // The data is copied rather than pointed to, because later commits recycle the current
        // capture's storage.
        const auto& from = currentCapture_->snapshot();
        auto& to = beforeCapture_->writable();
        to.length = from.length;
        to.preRoll = from.preRoll;
        to.sampleRate = from.sampleRate;
        std::copy_n(from.input, from.length, to.input);
        std::copy_n(from.gr, from.length, to.gr);
        beforeAnalysis_ = currentAnalysis_;
        // dashedStale_ makes drawTransientView rebuild the dashed image, and referenceCount_
        // changes the full-layout Picture.
        dashedStale_ = true;
        ++referenceCount_;
    }
    lastChangeTime_ = now;
    lastSettings_ = settings;
    // Rise times measured under the old settings no longer count towards the median.
    riseCount_ = 0;
}

float TransientView::crossFade(double now) const noexcept
{
    // The value is 0 right after a commit and 1 once crossFadeSeconds have passed; halfway through
    // it is 0.5.
    return static_cast<float>(std::clamp((now - lastCommitTime_) / crossFadeSeconds, 0.0, 1.0));
}

float TransientView::ghostOpacity(int index, double now) const noexcept
{
    // A ghost starts at 0.3 opacity and falls by 1/e per ghostDecaySeconds since its commit. Below
    // 0.02, reached after about 2.7 decay times, it is skipped.
    return static_cast<float>(0.3 *
                              std::exp(-(now - ghostTimes_[static_cast<size_t>(index)]) / ghostDecaySeconds));
}

juce::String TransientView::riseText(Layout layout, double sampleRate) const
{
    // The median of recent rises comes first. Only when none has been recorded since the last
    // settings change does the current analysis, or its absence, show.
    if (riseCount_ >= 1)
    {
        auto text = riseLabel() + formatDuration(riseMedianMs_, sampleRate);
        if (layout == Layout::full && riseCount_ > 1)
            text << "  (median of " << riseCount_ << ")";
        return text;
    }
    if (currentAnalysis_.valid)
        return riseLabel() + formatRise(currentAnalysis_, currentCapture_->snapshot().sampleRate);
    return "GR under 0.5 dB";
}

juce::String TransientView::depthText() const
{
    return "GR " + formatGainDb(currentAnalysis_.deepestDb) + " dB";
}

juce::String TransientView::beforeText() const
{
    const auto rise = beforeAnalysis_.valid
                          ? riseLabel() + formatRise(beforeAnalysis_, beforeCapture_->snapshot().sampleRate)
                          : juce::String("GR under 0.5 dB");
    return "before the last change (dashed):  " + rise + ",  GR " + formatGainDb(beforeAnalysis_.deepestDb) +
           " dB";
}

namespace
{
// An opacity as the renderer applies it to an image or a colour.
juce::uint8 rendererAlpha(float opacity) noexcept
{
    // Quantises the opacity to an 8-bit alpha, so opacity changes too small to alter that alpha
    // leave the Picture unchanged.
    return juce::Colour().withAlpha(std::min(opacity, 1.0f)).getAlpha();
}
} // namespace

TransientView::Picture TransientView::picture(Layout layout, double sampleRate) const
{
    Picture p;
    p.commits = commitCount_;
    // The compact layout never shows the reference, so a new reference does not change its
    // Picture.
    p.references = layout == Layout::full ? referenceCount_ : 0;
    if (currentCapture_->snapshot().length <= 1)
        return p;
    // As drawTransientView decides what it draws.
    p.waiting = false;
    const float B = crossFade(frameTime_);
    // Mirrors drawTransientView's ghost loop: during the cross-fade, ghost 0 is faded out as a
    // full image rather than drawn as an outline.
    for (int i = ghostCount_ - 1; i >= 0; --i)
    {
        if (i == 0 && B < 1.0f)
            break;
        const float opacity = ghostOpacity(i, frameTime_);
        if (opacity >= 0.02f && ghostCaptures_[static_cast<size_t>(i)]->snapshot().length >= 2)
            p.ghostAlphas[static_cast<size_t>(i)] = rendererAlpha(opacity);
    }
    // fadeOut and fadeIn follow the same conditions as the two cross-fade blits.
    if (B < 1.0f && ghostCount_ > 0 && ghostCaptures_[0]->snapshot().length > 1)
        p.fadeOut = rendererAlpha(1.0f - B);
    p.fadeIn = B > 0.0f ? rendererAlpha(B) : 0;
    p.texts = riseText(layout, sampleRate) + "\n" + depthText();
    if (layout == Layout::full && beforeCapture_->snapshot().length > 1)
        p.texts << "\n" << beforeText();
    return p;
}

bool TransientView::hasFullRendering(const TransientSnapshot& capture, Layout layout) const noexcept
{
    // Finds the storage entry that owns this snapshot. The shared empty snapshot belongs to none,
    // so it has no rendering.
    for (const auto& c : storage_)
        if (c.data.get() == &capture)
            return c.full[layout == Layout::full ? 0 : 1].image.isValid();
    return false;
}

const TransientView::Rendering& TransientView::fullRendering(Capture& capture, Layout layout,
                                                             juce::Rectangle<float> plot,
                                                             juce::Rectangle<int> plotDevice, float d)
{
    // Index 0 caches the full layout and 1 the compact one, so the two layouts never replace each
    // other's image.
    auto& r = capture.full[layout == Layout::full ? 0 : 1];
    // The image is reused while matches accepts the device rectangle and scale; discardRenderings
    // empties it when the data changes.
    if (r.matches(plotDevice, d))
        return r;
    r.plotRect = r.imageRect = plotDevice;
    r.scale = d;
    r.image = makeImage(plotDevice);
    juce::Graphics g(r.image);
    g.addTransform(panelToImage(plotDevice, d));
    const auto paths = buildPaths(capture.snapshot(), plot, true);
    g.setColour(palette::inkAlpha(64)); // 0.25
    g.strokePath(paths.input, thinStroke(1.3f));
    g.setColour(palette::inkAlpha(204)); // 0.8
    g.strokePath(paths.output, thinStroke(1.3f));
    g.setColour(palette::red.withAlpha(0.045f));
    g.fillPath(paths.grArea);
    g.setColour(palette::red);
    g.strokePath(paths.grCurve, thinStroke(2.0f));
    return r;
}

const TransientView::Rendering& TransientView::outlineRendering(Capture& capture, Layout layout,
                                                                juce::Rectangle<float> plot,
                                                                juce::Rectangle<int> plotDevice, float d)
{
    auto& r = capture.outline[layout == Layout::full ? 0 : 1];
    if (r.matches(plotDevice, d))
        return r;
    const auto paths = buildPaths(capture.snapshot(), plot, false);
    // The image covers only the curve's bounds grown 2.5 units for the stroke and clipped to the
    // plot, so each ghost's image can be smaller than the plot.
    const auto bounds = paths.grCurve.getBounds().expanded(2.5f).getIntersection(plot);
    r.plotRect = plotDevice;
    r.imageRect = toDevice(bounds, d).getIntersection(plotDevice);
    r.scale = d;
    r.image = makeImage(r.imageRect);
    juce::Graphics g(r.image);
    g.addTransform(panelToImage(r.imageRect, d));
    g.setColour(palette::red);
    g.strokePath(paths.grCurve, thinStroke(1.5f));
    return r;
}

void TransientView::blit(juce::Graphics& g, const Rendering& r, float d, float opacity)
{
    if (!r.image.isValid() || opacity <= 0.0f)
        return;
    g.setOpacity(std::min(opacity, 1.0f));
    // Image pixels sit at imageRect in device space: translating there and then scaling by 1/d
    // maps them back to panel units.
    g.drawImageTransformed(r.image, juce::AffineTransform::translation(static_cast<float>(r.imageRect.getX()),
                                                                       static_cast<float>(r.imageRect.getY()))
                                        .scaled(1.0f / d));
}

void TransientView::drawTransientView(juce::Graphics& g, SkinPainter& painter, Layout layout,
                                      double sampleRate)
{
    const bool full = layout == Layout::full;
    const auto plot = full ? fullPlot : compactPlot;
    const float L = plot.getX(), T = plot.getY(), W = plot.getWidth(), H = plot.getHeight();
    // The compact texts sit 11 units above the VU window's bottom edge.
    const float y0 = full ? T + H + 46.0f : skin::vuFace.bottom() - 11.0f;
    const float textHeight = full ? 19.0f : 15.0f;
    const double now = frameTime_;

    if (!full)
        painter.drawSkinText(g, "5 ms/div", {L + W, y0}, 13.0f, palette::inkAlpha(179), 0.3f, 1.0f);

    const auto& current = currentCapture_->snapshot();
    // One sample or fewer is nothing to plot; picture makes the same test for its waiting flag.
    if (current.length <= 1)
    {
        painter.drawSkinText(g, "waiting for a transient", plot.getCentre(), full ? 20.0f : 16.0f,
                             palette::inkAlpha(153), 0.35f);
        return;
    }

    const float B = crossFade(now);
    // d is this context's device pixels per panel unit, so images are built at the screen's real
    // resolution.
    const float d = static_cast<float>(g.getInternalContext().getPhysicalPixelScaleFactor());
    const auto plotDevice = toDevice(plot, d);
    {
        juce::Graphics::ScopedSaveState state(g);
        g.reduceClipRegion(plot.toNearestInt());
        g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);

        if (full && beforeCapture_->snapshot().length > 1)
        {
            // The dashed image is rebuilt when the reference changed or the plot's device
            // rectangle or scale changed. The dashes are 9 units on and 7 off, 2 units wide.
            if (dashedStale_ || !dashed_.matches(plotDevice, d))
            {
                dashed_.plotRect = dashed_.imageRect = plotDevice;
                dashed_.scale = d;
                dashed_.image = makeImage(plotDevice);
                juce::Graphics dg(dashed_.image);
                dg.addTransform(panelToImage(plotDevice, d));
                const auto paths = buildPaths(beforeCapture_->snapshot(), plot, false);
                juce::Path dashedCurve;
                const float lengths[] = {9.0f, 7.0f};
                juce::PathStrokeType(2.0f).createDashedStroke(dashedCurve, paths.grCurve, lengths, 2);
                dg.setColour(palette::red.withAlpha(0.45f));
                dg.fillPath(dashedCurve);
                dashedStale_ = false;
            }
            blit(g, dashed_, d, 1.0f);
        }

        for (int i = ghostCount_ - 1; i >= 0; --i)
        {
            // While the cross-fade runs, ghost 0 is drawn below as a fading full image instead of
            // an outline.
            if (i == 0 && B < 1.0f)
                break;
            auto& ghost = *ghostCaptures_[static_cast<size_t>(i)];
            const float opacity = ghostOpacity(i, now);
            if (opacity < 0.02f || ghost.snapshot().length < 2)
                continue;
            blit(g, outlineRendering(ghost, layout, plot, plotDevice, d), d, opacity);
        }

        auto& ghost0 = *ghostCaptures_[0];
        // The previous capture fades out at 1 - B while the new one fades in at B, both from
        // cached full images.
        if (B < 1.0f && ghostCount_ > 0 && ghost0.snapshot().length > 1)
            blit(g, fullRendering(ghost0, layout, plot, plotDevice, d), d, 1.0f - B);
        if (B > 0.0f)
            blit(g, fullRendering(*currentCapture_, layout, plot, plotDevice, d), d, B);
        // Restores full opacity for the dots and texts drawn after the blits.
        g.setOpacity(1.0f);

        if (currentAnalysis_.valid)
        {
            const int n = current.length;
            for (const auto& [t, q] :
                 {std::pair{currentAnalysis_.t10, 0.1f}, std::pair{currentAnalysis_.t90, 0.9f}})
            {
                // The crossing indices are fractional and use the curve's i * W / n spacing. Their
                // dots fade in with the new capture.
                const float x = L + t * W / static_cast<float>(n);
                const float level =
                    currentAnalysis_.startDb + q * (currentAnalysis_.deepestDb - currentAnalysis_.startDb);
                const auto dot = juce::Rectangle<float>(11.0f, 11.0f).withCentre({x, grToY(level, T, H)});
                g.setColour(palette::white.withAlpha(B));
                g.fillEllipse(dot);
                g.setColour(palette::red.withAlpha(B));
                g.drawEllipse(dot, 2.0f);
            }
        }
    }

    painter.drawSkinText(g, riseText(layout, sampleRate), {L, y0}, textHeight, palette::ink, 0.45f, 0.0f);
    painter.drawSkinText(g, depthText(), {L + (full ? 420.0f : 215.0f), y0}, textHeight, palette::red, 0.45f,
                         0.0f);
    if (full && beforeCapture_->snapshot().length > 1)
        painter.drawSkinText(g, beforeText(), {L, y0 + 27.0f}, 16.0f, palette::inkAlpha(153), 0.35f, 0.0f);
}

} // namespace korvane
