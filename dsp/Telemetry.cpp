#include "dsp/Telemetry.h"

#include "engine/SimdLanes.h"
#include "engine/VectorClones.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace korvane
{

namespace
{
int roundHalfAway(double x) noexcept
{
    return static_cast<int>(std::round(x));
}

float sanitise(float x) noexcept
{
    return std::isfinite(x) ? std::clamp(x, -64.0f, 64.0f) : 0.0f;
}

using simd::Float4;
using simd::magnitude;

KORVANE_SIMD_INLINE Float4 load4(const float* p) noexcept
{
    return simd::load<Float4>(p);
}

// In double, over sixteen partial sums in four vectors: one running sum would put an add's latency
// on every sample. The sum only picks the louder channel, so its order is free. Inlined, so each
// clone of the caller forms it with its own vector width.
__attribute__((always_inline)) inline double sumOfSquares(const float* x, int n) noexcept
{
    using simd::Double4;
    Double4 partial[4] = {};
    int i = 0;
    for (; i + 16 <= n; i += 16)
        for (int k = 0; k < 4; ++k)
        {
            const Double4 d = __builtin_convertvector(load4(x + i + 4 * k), Double4);
            partial[k] += d * d;
        }
    const Double4 s = (partial[0] + partial[1]) + (partial[2] + partial[3]);
    double total = (s[0] + s[1]) + (s[2] + s[3]);
    for (; i < n; ++i)
        total += static_cast<double>(x[i]) * x[i];
    return total;
}

// Over eight partial sums in two vectors, for the same reason. It feeds a mean level only.
__attribute__((always_inline)) inline float absoluteSum(const float* x, int n) noexcept
{
    Float4 partial[2] = {};
    int i = 0;
    for (; i + 8 <= n; i += 8)
        for (int k = 0; k < 2; ++k)
            partial[k] += magnitude(load4(x + i + 4 * k));
    const Float4 s = partial[0] + partial[1];
    float total = (s[0] + s[1]) + (s[2] + s[3]);
    for (; i < n; ++i)
        total += std::abs(x[i]);
    return total;
}

// The running extremes of a history window over [from, to): the lowest reduction (gr may be null:
// no reduction), the louder output and the dry peak. In vector lanes, which gives what one running
// min and max give: they are exact, and each lane ignores a NaN as std::min and std::max do.
__attribute__((always_inline)) inline void windowExtremes(const float* gr, const float* left,
                                                          const float* right, const float* dryPeak, int from,
                                                          int to, float& minGr, float& maxOut,
                                                          float& maxIn) noexcept
{
    int k = from;
    if (to - from >= 8)
    {
        Float4 lowGr[2], highOut[2], highIn[2];
        for (int h = 0; h < 2; ++h)
        {
            lowGr[h] = Float4{} + minGr;
            highOut[h] = Float4{} + maxOut;
            highIn[h] = Float4{} + maxIn;
        }
        for (; k + 8 <= to; k += 8)
            for (int h = 0; h < 2; ++h)
            {
                const int at = k + 4 * h;
                const Float4 g = gr != nullptr ? load4(gr + at) : Float4{};
                const Float4 l = magnitude(load4(left + at)), r = magnitude(load4(right + at));
                const Float4 out = l < r ? r : l, in = load4(dryPeak + at);
                lowGr[h] = g < lowGr[h] ? g : lowGr[h];
                highOut[h] = highOut[h] < out ? out : highOut[h];
                highIn[h] = highIn[h] < in ? in : highIn[h];
            }
        for (int h = 0; h < 2; ++h)
            for (int lane = 0; lane < 4; ++lane)
            {
                minGr = std::min(minGr, lowGr[h][lane]);
                maxOut = std::max(maxOut, highOut[h][lane]);
                maxIn = std::max(maxIn, highIn[h][lane]);
            }
    }
    for (; k < to; ++k)
    {
        minGr = std::min(minGr, gr != nullptr ? gr[k] : 0.0f);
        maxOut = std::max(maxOut, std::max(std::abs(left[k]), std::abs(right[k])));
        maxIn = std::max(maxIn, dryPeak[k]);
    }
}

std::uint64_t pack(float sum, float count) noexcept
{
    std::uint32_t a, b;
    std::memcpy(&a, &sum, 4);
    std::memcpy(&b, &count, 4);
    return (static_cast<std::uint64_t>(b) << 32) | a;
}

void unpack(std::uint64_t word, float& sum, float& count) noexcept
{
    const auto a = static_cast<std::uint32_t>(word), b = static_cast<std::uint32_t>(word >> 32);
    std::memcpy(&sum, &a, 4);
    std::memcpy(&count, &b, 4);
}
} // namespace

void Telemetry::AlignedDelete::operator()(TransientSnapshot* p) const noexcept
{
    for (int i = 0; i < transientSlots; ++i)
        p[i].~TransientSnapshot();
    ::operator delete (static_cast<void*>(p), std::align_val_t{32});
}

Telemetry::Telemetry() : history_(historyCapacity)
{
    // The four snapshot slots live in one block aligned to 32 bytes, allocated once.
    void* block = ::operator new (sizeof(TransientSnapshot) * transientSlots, std::align_val_t{32});
    auto* slots = static_cast<TransientSnapshot*>(block);
    for (int i = 0; i < transientSlots; ++i)
        new (slots + i) TransientSnapshot();
    snapshots_.reset(slots);
}

void Telemetry::prepare(double sr, int bufferSize, int activeLatency, int maxLatency)
{
    sampleRate_.store(static_cast<float>(sr), std::memory_order_relaxed);
    decimation_ = std::max(1, roundHalfAway(sr / 750.0));
    windowMinGr_ = windowMaxOut_ = windowMaxIn_ = 0.0f;
    windowCount_ = 0;
    inputPeak_.assign(static_cast<size_t>(bufferSize), 0.0f);
    delayedWave_.assign(static_cast<size_t>(bufferSize), 0.0f);
    delayedPeak_.assign(static_cast<size_t>(bufferSize), 0.0f);
    for (auto& channel : inputWave_)
        channel.assign(static_cast<size_t>(bufferSize), 0.0f);
    louder_ = 0;
    // Reserve for the longer engine so a path switch can resize without allocating.
    const size_t reserve = static_cast<size_t>(std::max(0, maxLatency / 2));
    waveDelay_.reserve(reserve);
    peakDelay_.reserve(reserve);
    realign(activeLatency);
    inputRing_.assign(ringSize, 0.0f);
    grRing_.assign(ringSize, 0.0f);
    ringPos_ = 0;
    captureLen_ = std::min(roundHalfAway(0.02 * sr), TransientSnapshot::capacity);
    preRoll_ = roundHalfAway(0.002 * sr);
    holdOff_ = roundHalfAway(0.05 * sr);
    coefFast_ = static_cast<float>(1.0 - std::exp(-1.0 / (0.001 * sr)));
    coefSlow_ = static_cast<float>(1.0 - std::exp(-1.0 / (0.1 * sr)));
    peakDecay_ = static_cast<float>(std::exp(-1.0 / (1.5 * sr)));
    fastEnergy_ = slowEnergy_ = peakHold_ = 0.0f;
    pendingFast_ = pendingSlow_ = pendingHold_ = 0.0f;
    halfPair_ = false;
    inTransient_ = holdCount_ = captureCountdown_ = 0;
}

void Telemetry::realign(int activeLatency) noexcept
{
    const size_t length = static_cast<size_t>(std::max(0, activeLatency / 2));
    waveDelay_.assign(std::min(length, waveDelay_.capacity()), 0.0f);
    peakDelay_.assign(std::min(length, peakDelay_.capacity()), 0.0f);
    wavePos_ = peakPos_ = 0;
}

KORVANE_VECTOR_CLONES
void Telemetry::captureDry(const float* left, const float* right, int n) noexcept
{
    // Both sanitised channels are kept, and the louder one is chosen afterwards.
    float* const peak = inputPeak_.data();
    float* const waveL = inputWave_[0].data();
    float* const waveR = inputWave_[1].data();
    for (int i = 0; i < n; ++i)
    {
        const float l = sanitise(left[i]), r = sanitise(right[i]);
        waveL[i] = l;
        waveR[i] = r;
        peak[i] = std::max(std::abs(l), std::abs(r));
    }
    const double sumL = sumOfSquares(waveL, n), sumR = sumOfSquares(waveR, n);
    // About 1.5 dB of hysteresis so the captured channel does not flip on near-equal material.
    if (sumR > 1.41 * sumL)
        louder_ = 1;
    else if (sumL > 1.41 * sumR)
        louder_ = 0;
}

namespace
{
// Copies between a block and a circular buffer of `length` from `start` on, wrapping once at most
// (count <= length).
void copyFromCircle(float* destination, const float* circle, int length, int start, int count) noexcept
{
    const int first = std::min(count, length - start);
    std::copy_n(circle + start, first, destination);
    std::copy_n(circle, count - first, destination + first);
}

void copyToCircle(float* circle, int length, int start, const float* source, int count) noexcept
{
    const int first = std::min(count, length - start);
    std::copy_n(source, first, circle + start);
    std::copy_n(source + first, count - first, circle);
}

// The block through a delay line of the line's length, the line kept as a circle with its oldest
// sample at `position`: the output is the line's contents, then the block's own start.
const float* throughDelay(std::vector<float>& line, int& position, const float* block, int n,
                          float* out) noexcept
{
    const int length = static_cast<int>(line.size());
    if (length == 0)
        return block;
    const int fromLine = std::min(n, length);
    copyFromCircle(out, line.data(), length, position, fromLine);
    std::copy_n(block, n - fromLine, out + fromLine);
    // The line keeps the block's last samples, each at the place it would have reached.
    copyToCircle(line.data(), length, (position + n - fromLine) % length, block + n - fromLine, fromLine);
    position = (position + n) % length;
    return out;
}

static_assert((Telemetry::ringSize & (Telemetry::ringSize - 1)) == 0, "the ring index wraps by masking");
constexpr unsigned ringMask = Telemetry::ringSize - 1;
} // namespace

KORVANE_VECTOR_CLONES
void Telemetry::afterBlock(const float* left, const float* right, int n, const float* trace,
                           bool engaged) noexcept
{
    accumulate(levelAccumulator_[0], absoluteSum(left, n), static_cast<float>(n));
    accumulate(levelAccumulator_[1], absoluteSum(right, n), static_cast<float>(n));
    if (trace == nullptr || n > static_cast<int>(delayedWave_.size()))
        return;

    const float* const x = throughDelay(waveDelay_, wavePos_, inputWave_[static_cast<size_t>(louder_)].data(),
                                        n, delayedWave_.data());
    const float* const dryPeak =
        throughDelay(peakDelay_, peakPos_, inputPeak_.data(), n, delayedPeak_.data());
    const float* const gr = engaged ? trace : nullptr; // the ring and history read no reduction when bypassed

    // The transient detector alone in its loop: the recursions of its energy followers and peak
    // hold are what it waits on, so they step two samples at a time, f'' = f(1 - c)^2 + (x1^2 c(1 - c)
    // + x2^2 c), each first sample formed beside the chain. Pairs count from the stream's start, not
    // the block's, so any block size gives the same values. The ring takes the block in pieces, up to
    // each capture.
    {
        float fast = fastEnergy_, slow = slowEnergy_, hold = peakHold_; // after the last whole pair
        float halfFast = pendingFast_, halfSlow = pendingSlow_, halfHold = pendingHold_;
        int armed = inTransient_, holdLeft = holdCount_, countdown = captureCountdown_;
        const float cFast = coefFast_, cSlow = coefSlow_, decay = peakDecay_;
        const float keepFast = 1.0f - cFast, keepSlow = 1.0f - cSlow;
        const float keepFast2 = keepFast * keepFast, keepSlow2 = keepSlow * keepSlow, decay2 = decay * decay;
        const int hold0 = holdOff_, countdown0 = captureLen_ - preRoll_ - 1;
        int written = 0;
        const auto detect = [&](int i, float f, float s, float h) __attribute__((always_inline))
        {
            if (countdown > 0 && --countdown == 0)
            {
                writeRing(x, gr, written, i + 1);
                written = i + 1;
                capture(static_cast<unsigned>(ringPos_));
            }
            if (armed != 0)
            {
                if (holdLeft > 0)
                    --holdLeft;
                else if (2.0f * s > f)
                    armed = 0;
            }
            else if (f > 4.0f * s && f > 1e-5f && f > 0.1f * h)
            {
                armed = 1;
                holdLeft = hold0;
                countdown = countdown0;
                if (countdown <= 0)
                {
                    countdown = 0;
                    writeRing(x, gr, written, i + 1);
                    written = i + 1;
                    capture(static_cast<unsigned>(ringPos_));
                }
            }
        };
        // The first sample of a pair: its own values from the chain, and its terms for the second.
        const auto first = [&](int i) __attribute__((always_inline))
        {
            const float energy = x[i] * x[i];
            const float f = fast * keepFast + energy * cFast;
            const float s = slow * keepSlow + energy * cSlow;
            halfFast = energy * cFast * keepFast;
            halfSlow = energy * cSlow * keepSlow;
            halfHold = f * decay;
            detect(i, f, s, std::max(hold * decay, f));
        };
        const auto second = [&](int i) __attribute__((always_inline))
        {
            const float energy = x[i] * x[i];
            fast = fast * keepFast2 + (halfFast + energy * cFast);
            slow = slow * keepSlow2 + (halfSlow + energy * cSlow);
            hold = std::max(hold * decay2, std::max(halfHold, fast));
            detect(i, fast, slow, hold);
        };
        int i = 0;
        if (halfPair_ && n > 0)
        {
            second(i++);
            halfPair_ = false;
        }
        for (; i + 1 < n; i += 2)
        {
            first(i);
            second(i + 1);
        }
        if (i < n)
        {
            first(i);
            halfPair_ = true;
        }
        writeRing(x, gr, written, n);
        fastEnergy_ = fast;
        slowEnergy_ = slow;
        peakHold_ = hold;
        pendingFast_ = halfFast;
        pendingSlow_ = halfSlow;
        pendingHold_ = halfHold;
        inTransient_ = armed;
        holdCount_ = holdLeft;
        captureCountdown_ = countdown;
    }

    // The history windows.
    float minGr = windowMinGr_, maxOut = windowMaxOut_, maxIn = windowMaxIn_;
    int count = windowCount_;
    const int windowLength = decimation_;
    for (int i = 0; i < n;)
    {
        const int end = std::min(n, i + std::max(1, windowLength - count));
        windowExtremes(gr, left, right, dryPeak, i, end, minGr, maxOut, maxIn);
        count += end - i;
        i = end;
        if (count >= windowLength)
        {
            publishHistory({minGr, maxOut, maxIn});
            minGr = maxOut = maxIn = 0.0f;
            count = 0;
        }
    }
    windowMinGr_ = minGr;
    windowMaxOut_ = maxOut;
    windowMaxIn_ = maxIn;
    windowCount_ = count;
}

void Telemetry::writeRing(const float* input, const float* gr, int from, int to) noexcept
{
    int count = to - from;
    if (count <= 0)
        return;
    if (count > ringSize)
    {
        // A block longer than the ring: only its last ringSize samples stay.
        const auto skipped = static_cast<unsigned>(count - ringSize);
        ringPos_ = static_cast<int>((static_cast<unsigned>(ringPos_) + skipped) & ringMask);
        from = to - ringSize;
        count = ringSize;
    }
    copyToCircle(inputRing_.data(), ringSize, ringPos_, input + from, count);
    if (gr != nullptr)
    {
        copyToCircle(grRing_.data(), ringSize, ringPos_, gr + from, count);
    }
    else
    {
        const int first = std::min(count, ringSize - ringPos_);
        std::fill_n(grRing_.data() + ringPos_, first, 0.0f);
        std::fill_n(grRing_.data(), count - first, 0.0f);
    }
    ringPos_ = static_cast<int>((static_cast<unsigned>(ringPos_) + static_cast<unsigned>(count)) & ringMask);
}

void Telemetry::publishHistory(const HistoryPoint& point) noexcept
{
    // A full queue drops the newest record: the reader has stopped reading.
    const int slot = historyQueue_.slotToWrite();
    if (slot < 0)
        return;
    history_[static_cast<size_t>(slot)] = point;
    historyQueue_.publish();
}

void Telemetry::accumulate(std::atomic<std::uint64_t>& word, float sum, float count) noexcept
{
    std::uint64_t old = word.load();
    for (;;)
    {
        float oldSum, oldCount;
        unpack(old, oldSum, oldCount);
        // A reader that stopped reading must not let the sum grow without bound.
        const std::uint64_t next =
            oldCount > 200000.0f ? pack(sum, count) : pack(oldSum + sum, oldCount + count);
        if (word.compare_exchange_weak(old, next))
            return;
    }
}

void Telemetry::capture(unsigned position) noexcept
{
    const int free = transientQueue_.slotToWrite();
    if (free < 0)
        return;
    TransientSnapshot& slot = snapshots_[free];
    slot.length = captureLen_;
    slot.preRoll = preRoll_;
    slot.sampleRate = sampleRate_.load(std::memory_order_relaxed);
    // position is one past the newest sample; unsigned wrap-around keeps the mask exact.
    const unsigned first = position - static_cast<unsigned>(captureLen_);
    for (int k = 0; k < captureLen_; ++k)
    {
        const unsigned index = (first + static_cast<unsigned>(k)) & ringMask;
        slot.input[k] = inputRing_[index];
        slot.gr[k] = grRing_[index];
    }
    transientQueue_.publish();
}

void Telemetry::publishLearnedMatch(float db) noexcept
{
    learnedMatchDb_.store(db);
    learnedMatchReady_.store(1);
}

float Telemetry::takeMeanLevel(int channel) noexcept
{
    float sum, count;
    unpack(levelAccumulator_[channel].exchange(0), sum, count);
    return count > 0.0f ? sum / count : -1.0f;
}

int Telemetry::readHistory(HistoryPoint* destination, int maxCount) noexcept
{
    const int count = std::min(maxCount, historyQueue_.numReady());
    for (int k = 0; k < count; ++k)
        destination[k] = history_[static_cast<size_t>(historyQueue_.slotToRead(k))];
    historyQueue_.release(count);
    return count;
}

int Telemetry::discardHistory() noexcept
{
    const int count = historyQueue_.numReady();
    historyQueue_.release(count);
    return count;
}

int Telemetry::discardTransients() noexcept
{
    const int count = transientQueue_.numReady();
    transientQueue_.release(count);
    return count;
}

bool Telemetry::readTransient(TransientSnapshot& destination) noexcept
{
    if (transientQueue_.numReady() <= 0)
        return false;
    const TransientSnapshot& slot = snapshots_[transientQueue_.slotToRead(0)];
    destination.length = slot.length;
    destination.preRoll = slot.preRoll;
    destination.sampleRate = slot.sampleRate;
    std::copy_n(slot.input, slot.length, destination.input);
    std::copy_n(slot.gr, slot.length, destination.gr);
    transientQueue_.release(1);
    return true;
}

} // namespace korvane
