#include "bmc/bus_sleep.h"

#include <sys/prctl.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include <atomic>

namespace bmc {

namespace {

void _NanoSleep(uint32_t microseconds)
{
    timespec remaining{static_cast<time_t>(microseconds / 1000000), static_cast<long>(microseconds % 1000000) * 1000};
    // The kernel lets a sleeping thread oversleep by its timer slack, 50 µs by default: the
    // 100 µs polling step of a transfer would last half as long again, a 1 µs pause fifty times
    // its length. For the wait, the slack is cut to a hundredth of it (at least 1 ns: 0 would
    // mean the default), then the thread's own is put back.
    const int previous = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    const unsigned long slack = std::max<unsigned long>(1, static_cast<unsigned long>(microseconds) * 10);
    const bool cut = previous > 0 && slack < static_cast<unsigned long>(previous) &&
                     prctl(PR_SET_TIMERSLACK, slack, 0, 0, 0) == 0;
    // A signal cuts nanosleep short; the rest of the wait is slept.
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
    if (cut) {
        prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(previous), 0, 0, 0);
    }
}

std::atomic<BusSleepFnc> g_sleep{&_NanoSleep};

} // namespace

void BusSleep(uint32_t microseconds)
{
    g_sleep.load(std::memory_order_relaxed)(microseconds);
}

BusSleepFnc SetBusSleep(BusSleepFnc fnc)
{
    return g_sleep.exchange(fnc != nullptr ? fnc : &_NanoSleep);
}

void InstantBusSleep(uint32_t)
{
}

ScopedBusSleep::ScopedBusSleep(BusSleepFnc fnc) : m_previous(SetBusSleep(fnc))
{
}

ScopedBusSleep::~ScopedBusSleep()
{
    SetBusSleep(m_previous);
}

} // namespace bmc
