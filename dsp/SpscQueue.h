#pragma once

#include <atomic>

namespace korvane
{

// The slot indices of a ring shared by one writer thread and one reader thread, without locks:
// the writer fills the slot it is given, then publishes it; the reader takes published slots in
// order, then frees them. One slot always stays empty, so that a full ring differs from an empty
// one: a ring of N slots holds up to N - 1 items.
class SpscQueue
{
  public:
    explicit SpscQueue(int slots) noexcept : size_(slots) {}

    int capacity() const noexcept { return size_; }
    int numReady() const noexcept
    {
        const int ready =
            writePosition_.load(std::memory_order_acquire) - readPosition_.load(std::memory_order_acquire);
        return ready < 0 ? ready + size_ : ready;
    }
    int freeSpace() const noexcept { return size_ - 1 - numReady(); }

    // Writer: the slot to fill next, or -1 when the ring is full.
    int slotToWrite() const noexcept
    {
        return freeSpace() > 0 ? writePosition_.load(std::memory_order_relaxed) : -1;
    }
    void publish() noexcept
    {
        writePosition_.store(next(writePosition_.load(std::memory_order_relaxed), 1),
                             std::memory_order_release);
    }

    // Reader: the slot of the k-th item ready (k < numReady()).
    int slotToRead(int k) const noexcept { return next(readPosition_.load(std::memory_order_relaxed), k); }
    void release(int count) noexcept
    {
        readPosition_.store(next(readPosition_.load(std::memory_order_relaxed), count),
                            std::memory_order_release);
    }

  private:
    int next(int position, int steps) const noexcept
    {
        const int p = position + steps;
        return p >= size_ ? p - size_ : p;
    }

    const int size_;
    std::atomic<int> readPosition_{0}, writePosition_{0};
};

} // namespace korvane
