/*
 * A thread_local flag marks the current thread as the audio thread between an AudioThreadScope's
 * construction and destruction. The replaced operator new and the interposed pthread_mutex_lock
 * check that flag and bump process-wide atomic counters, which any thread can read or zero.
 * Allocation goes through malloc and every operator delete frees with free, so the two must stay
 * paired.
 */
#include "AudioThreadWatch.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
thread_local bool onAudioThread = false;
std::atomic<long> allocations{0};
std::atomic<long> locks{0};
} // namespace

namespace korvane::test
{
AudioThreadScope::AudioThreadScope() noexcept
{
    onAudioThread = true;
}
AudioThreadScope::~AudioThreadScope()
{
    onAudioThread = false;
}
long allocationsOnAudioThread() noexcept
{
    return allocations.load();
}
long locksOnAudioThread() noexcept
{
    return locks.load();
}
void resetAudioThreadCounts() noexcept
{
    allocations = 0;
    locks = 0;
}
} // namespace korvane::test

void* operator new(std::size_t size)
{
    if (onAudioThread)
        allocations.fetch_add(1);
    // A zero-byte request still gets a real block from malloc(1), so each new returns a distinct
    // non-null pointer.
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    // Array allocations forward to the scalar form, so each is counted exactly once.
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
    // Looked up once via RTLD_NEXT, so the call reaches the next definition in link order rather
    // than recursing into this one.
    static const Lock real = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    if (onAudioThread)
        locks.fetch_add(1);
    return real(mutex);
}
