// Time for the door: a monotonic clock and the two ways it waits.
#pragma once

#include <chrono>

namespace platform {

// Why a sleep of the clock came to its end.
enum class WaitEnd {
    Time,   // the time is up
    Sysop,  // a sysop frontend has something to serve: a key, a monitor attaching, an interrupt
    Hangup, // a hang-up signal cut the wait short
};

class Clock {
public:
    virtual ~Clock() = default;
    [[nodiscard]] virtual std::chrono::microseconds Now() = 0;
    // Waits at most the time, never busily, on the sysop's frontends only (the caller's input
    // waits for the next key poll).
    virtual WaitEnd Sleep(std::chrono::microseconds limit) = 0;
    // Waits at most the time; may return as soon as the caller or the sysop sent something.
    virtual void WaitForInput(std::chrono::microseconds limit) = 0;
};

// A clock that advances only when the program waits, so tests can count time without sleeping.
class VirtualClock final : public Clock {
public:
    [[nodiscard]] std::chrono::microseconds Now() override { return now; }
    WaitEnd Sleep(std::chrono::microseconds limit) override {
        ++Sleeps;
        if (SysopWakeEvery.count() > 0 && SysopWakeEvery < limit) {
            now += SysopWakeEvery;
            return WaitEnd::Sysop;
        }
        now += limit;
        return WaitEnd::Time;
    }
    void WaitForInput(std::chrono::microseconds limit) override {
        now += limit;
        ++Waits;
    }
    void Advance(std::chrono::microseconds by) { now += by; }

    int Sleeps = 0;
    // When set, a sleep is woken this often as by a sysop's frontend.
    std::chrono::microseconds SysopWakeEvery{0};
    int Waits = 0;

private:
    std::chrono::microseconds now{0};
};

} // namespace platform
