/*
 * Gathers metering and transient data on the audio thread and hands it to a reader through two
 * FIFOs and two atomic accumulators. Each block, captureDry runs before afterBlock with the same
 * n, at most the buffer size given to prepare: it stores the dry per-sample peak and the louder
 * channel's waveform, which afterBlock pairs with the output and the gain-reduction trace.
 * afterBlock folds each sample into decimated history points and drives the transient detector,
 * which copies a window of input and gain reduction into a preallocated snapshot slot. The reader
 * drains these with the read, take and discard methods.
 */
#include "Telemetry.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace korvane
{

namespace
{
// std::round takes halves away from zero: 2.5 gives 3.
int roundHalfAway(double x) noexcept
{
    return static_cast<int>(std::round(x));
}

float sanitise(float x) noexcept
{
    // NaN and infinities read as 0 and the rest stay within ±64, so no non-finite value reaches
    // the sums or energy followers.
    return std::isfinite(x) ? std::clamp(x, -64.0f, 64.0f) : 0.0f;
}

std::uint64_t pack(float sum, float count) noexcept
{
    // The sum's bits fill the low half and the count's the high half, so both change in one atomic
    // word; all-zero bits unpack as sum 0, count 0.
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
    // Destroys each slot, then frees the block with the same 32-byte alignment the constructor
    // allocated it with.
    for (int i = 0; i < transientSlots; ++i)
        p[i].~TransientSnapshot();
    ::operator delete(static_cast<void*>(p), std::align_val_t{32});
}

Telemetry::Telemetry() : history(historyCapacity)
{
    // The four snapshot slots live in one block aligned to 32 bytes, allocated once.
    void* block = ::operator new(sizeof(TransientSnapshot) * transientSlots, std::align_val_t{32});
    auto* slots = static_cast<TransientSnapshot*>(block);
    for (int i = 0; i < transientSlots; ++i)
        new (slots + i) TransientSnapshot();
    snapshots.reset(slots);
}

void Telemetry::prepare(double sr, int bufferSize, int activeLatency, int maxLatency)
{
    sampleRate.store(static_cast<float>(sr), std::memory_order_relaxed);
    // About 750 history points per second: 48 kHz gives one per 64 samples, 44.1 kHz one per 59.
    decimation = std::max(1, roundHalfAway(sr / 750.0));
    windowMinGr = windowMaxOut = windowMaxIn = 0.0f;
    windowCount = 0;
    inputPeak.assign(static_cast<size_t>(bufferSize), 0.0f);
    inputWave.assign(static_cast<size_t>(bufferSize), 0.0f);
    louder = 0;
    // Reserve for the longer engine so a path switch can resize without allocating.
    const size_t reserve = static_cast<size_t>(std::max(0, maxLatency / 2));
    waveDelay.reserve(reserve);
    peakDelay.reserve(reserve);
    realign(activeLatency);
    inputRing.assign(ringSize, 0.0f);
    grRing.assign(ringSize, 0.0f);
    ringPos = 0;
    // At 48 kHz a snapshot is 960 samples with 96 of pre-roll, unless the slot capacity is
    // smaller, and a transient holds for at least 2400 samples.
    captureLen = std::min(roundHalfAway(0.02 * sr), TransientSnapshot::capacity);
    preRoll = roundHalfAway(0.002 * sr);
    holdOff = roundHalfAway(0.05 * sr);
    coefFast = static_cast<float>(1.0 - std::exp(-1.0 / (0.001 * sr)));
    coefSlow = static_cast<float>(1.0 - std::exp(-1.0 / (0.1 * sr)));
    peakDecay = static_cast<float>(std::exp(-1.0 / (1.5 * sr)));
    fastEnergy = slowEnergy = peakHold = 0.0f;
    inTransient = holdCount = captureCountdown = 0;
}

void Telemetry::realign(int activeLatency) noexcept
{
    // Half the active latency, cut to the capacity reserved in prepare; a length of 0 makes
    // delayThrough pass values straight through.
    const size_t length = static_cast<size_t>(std::max(0, activeLatency / 2));
    waveDelay.assign(std::min(length, waveDelay.capacity()), 0.0f);
    peakDelay.assign(std::min(length, peakDelay.capacity()), 0.0f);
    wavePos = peakPos = 0;
}

void Telemetry::captureDry(const float* left, const float* right, int n) noexcept
{
    double sumL = 0.0, sumR = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const float l = sanitise(left[i]), r = sanitise(right[i]);
        inputPeak[i] = std::max(std::abs(l), std::abs(r));
        sumL += static_cast<double>(l) * l;
        sumR += static_cast<double>(r) * r;
    }
    // About 1.5 dB of hysteresis so the captured channel does not flip on near-equal material.
    if (sumR > 1.41 * sumL)
        louder = 1;
    else if (sumL > 1.41 * sumR)
        louder = 0;
    const float* source = louder == 1 ? right : left;
    for (int i = 0; i < n; ++i)
        inputWave[i] = sanitise(source[i]);
}

// A ring of line.size() samples: each call returns the value written that many calls earlier.
float Telemetry::delayThrough(std::vector<float>& line, int& position, float value) noexcept
{
    if (line.empty())
        return value;
    const float out = line[position];
    line[position] = value;
    if (++position == static_cast<int>(line.size()))
        position = 0;
    return out;
}

void Telemetry::afterBlock(const float* left, const float* right, int n, const float* trace, bool engaged) noexcept
{
    float sumL = 0.0f, sumR = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        const float a = std::abs(left[i]), b = std::abs(right[i]);
        sumL += a;
        sumR += b;
        // Without a gain trace only the mean levels are gathered; history and transient detection
        // pause.
        if (trace == nullptr)
            continue;
        const float outPeak = std::max(a, b);
        const float g = engaged ? trace[i] : 0.0f;
        transientStep(inputWave[i], g);
        const float p = delayThrough(peakDelay, peakPos, inputPeak[i]);
        windowMinGr = std::min(windowMinGr, g);
        windowMaxOut = std::max(windowMaxOut, outPeak);
        windowMaxIn = std::max(windowMaxIn, p);
        if (++windowCount >= decimation)
        {
            // When the reader has fallen behind and the FIFO is full, the point is dropped but the
            // window still restarts.
            if (historyFifo.getFreeSpace() > 0)
            {
                const auto scope = historyFifo.write(1);
                history[static_cast<size_t>(scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)] = {
                    windowMinGr, windowMaxOut, windowMaxIn};
            }
            windowMinGr = windowMaxOut = windowMaxIn = 0.0f;
            windowCount = 0;
        }
    }
    accumulate(levelAccumulator[0], sumL, static_cast<float>(n));
    accumulate(levelAccumulator[1], sumR, static_cast<float>(n));
}

void Telemetry::accumulate(std::atomic<std::uint64_t>& word, float sum, float count) noexcept
{
    // On a failed compare-exchange old is reloaded and the merge retried, so a reset by
    // takeMeanLevel in between is not overwritten.
    std::uint64_t old = word.load();
    for (;;)
    {
        // Past 200000 samples, about 4 s at 48 kHz, the old total is dropped and only this block
        // counts.
        float oldSum, oldCount;
        unpack(old, oldSum, oldCount);
        // A reader that stopped reading must not let the sum grow without bound.
        const std::uint64_t next = oldCount > 200000.0f ? pack(sum, count) : pack(oldSum + sum, oldCount + count);
        if (word.compare_exchange_weak(old, next))
            return;
    }
}

void Telemetry::transientStep(float x0, float g) noexcept
{
    const float x = delayThrough(waveDelay, wavePos, x0);
    inputRing[static_cast<size_t>(ringPos)] = x;
    grRing[static_cast<size_t>(ringPos)] = g;
    ringPos = (ringPos + 1) % ringSize;

    // Checked after the new sample is in the ring, so that sample is the newest one captured.
    if (captureCountdown > 0 && --captureCountdown == 0)
        capture();

    fastEnergy += (x * x - fastEnergy) * coefFast;
    slowEnergy += (x * x - slowEnergy) * coefSlow;
    peakHold = std::max(peakHold * peakDecay, fastEnergy);

    if (inTransient != 0)
    {
        if (holdCount > 0)
            --holdCount;
        else if (2.0f * slowEnergy > fastEnergy)
            inTransient = 0;
    }
    else if (fastEnergy > 4.0f * slowEnergy && fastEnergy > 1e-5f && fastEnergy > 0.1f * peakHold)
    {
        // Starts when fast energy exceeds four times the slow (about 6 dB), clears the floor and
        // is within a tenth of the decaying peak.
        inTransient = 1;
        holdCount = holdOff;
        // At 48 kHz the countdown is 863, so the capture ends 863 samples after the trigger and
        // its 960 samples begin 96 before it, putting the trigger at index preRoll.
        captureCountdown = captureLen - preRoll - 1;
        if (captureCountdown <= 0)
        {
            captureCountdown = 0;
            capture();
        }
    }
}

void Telemetry::capture() noexcept
{
    if (transientFifo.getFreeSpace() <= 0)
        return;
    const auto scope = transientFifo.write(1);
    TransientSnapshot& slot = snapshots[scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2];
    slot.length = captureLen;
    slot.preRoll = preRoll;
    slot.sampleRate = sampleRate.load(std::memory_order_relaxed);
    for (int k = 0; k < captureLen; ++k)
    {
        // The double modulo keeps the index non-negative: ringPos 10, captureLen 960 and k 0 give
        // ringSize - 950.
        const int index = ((ringPos - captureLen + k) % ringSize + ringSize) % ringSize;
        slot.input[k] = inputRing[static_cast<size_t>(index)];
        slot.gr[k] = grRing[static_cast<size_t>(index)];
    }
}

void Telemetry::publishLearnedMatch(float db) noexcept
{
    // The value is stored before the ready flag, so a reader that loads the flag and finds it set
    // also sees the value.
    learnedMatchDb.store(db);
    learnedMatchReady.store(1);
}

float Telemetry::takeMeanLevel(int channel) noexcept
{
    float sum, count;
    // The exchange reads and resets at once; with no block since the last take the count is 0 and
    // -1 is returned. The level is the mean absolute sample, not RMS.
    unpack(levelAccumulator[channel].exchange(0), sum, count);
    return count > 0.0f ? sum / count : -1.0f;
}

int Telemetry::readHistory(HistoryPoint* destination, int maxCount) noexcept
{
    const auto scope = historyFifo.read(std::min(maxCount, historyFifo.getNumReady()));
    int written = 0;
    for (int i = 0; i < scope.blockSize1; ++i)
        destination[written++] = history[static_cast<size_t>(scope.startIndex1 + i)];
    for (int i = 0; i < scope.blockSize2; ++i)
        destination[written++] = history[static_cast<size_t>(scope.startIndex2 + i)];
    return written;
}

int Telemetry::discardHistory() noexcept
{
    const auto scope = historyFifo.read(historyFifo.getNumReady());
    return scope.blockSize1 + scope.blockSize2;
}

int Telemetry::discardTransients() noexcept
{
    const auto scope = transientFifo.read(transientFifo.getNumReady());
    return scope.blockSize1 + scope.blockSize2;
}

bool Telemetry::readTransient(TransientSnapshot& destination) noexcept
{
    if (transientFifo.getNumReady() <= 0)
        return false;
    const auto scope = transientFifo.read(1);
    const TransientSnapshot& slot = snapshots[scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2];
    destination.length = slot.length;
    destination.preRoll = slot.preRoll;
    destination.sampleRate = slot.sampleRate;
    // Only length samples are copied; the rest of the destination arrays keep what they held.
    std::copy_n(slot.input, slot.length, destination.input);
    std::copy_n(slot.gr, slot.length, destination.gr);
    return true;
}

} // namespace korvane
