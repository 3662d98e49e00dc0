// Time for the door: a monotonic clock and the two ways it waits.
#pragma once

#include <chrono>
#include <functional>

namespace platform {

// A wait's limit that sets none: it ends only when something arrives.
inline constexpr std::chrono::microseconds NoTimeLimit = std::chrono::microseconds::max();

// Why a sleep of the clock came to its end.
enum class WaitEnd {
    Time,   // the time is up
    Sysop,  // a sysop frontend has something to serve: a key, a monitor attaching, an interrupt
    Hangup, // a hang-up signal cut the wait short
    Caller, // the caller's link has something to read, room for what waits (or has hung up)
};

class Clock {
public:
    virtual ~Clock() = default;
    [[nodiscard]] virtual std::chrono::microseconds Now() = 0;
    // Waits at most the time, never busily; returns early for the sysop's frontends and for the
    // caller's link when it offers a descriptor (so that a caller who hangs up during a delay is
    // noticed), for the waiter to serve and sleep on.
    virtual WaitEnd Sleep(std::chrono::microseconds limit) = 0;
    // Waits at most the time (NoTimeLimit: none); returns as soon as the caller or the sysop sent
    // something.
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
    // Ends at the limit, at the next input NextInput names, or after InputEvery, whichever
    // comes first.
    void WaitForInput(std::chrono::microseconds limit) override {
        ++Waits;
        auto step = limit;
        if (InputEvery.count() > 0 && InputEvery < step) {
            step = InputEvery;
        }
        if (NextInput) {
            const auto at = NextInput();
            if (at <= now) {
                step = std::chrono::microseconds(0);
            } else if (at - now < step) {
                step = at - now;
            }
        }
        if (step == NoTimeLimit) {
            // Nothing will ever come: an hour goes by, so that an idle limit ends the run.
            step = std::chrono::hours(1);
        }
        now += step;
    }
    void Advance(std::chrono::microseconds by) { now += by; }

    int Sleeps = 0;
    // When set, a sleep is woken this often as by a sysop's frontend.
    std::chrono::microseconds SysopWakeEvery{0};
    int Waits = 0;
    // A wait for input ends after this long at the latest, as if a byte might have come: the
    // scripted doubles deliver theirs at a count of polls, not at a time. 0 turns it off, for
    // tests that say when input comes through NextInput.
    std::chrono::microseconds InputEvery{std::chrono::milliseconds(15)};
    // When set, the time the next input arrives (NoTimeLimit for none).
    std::function<std::chrono::microseconds()> NextInput;

private:
    std::chrono::microseconds now{0};
};

} // namespace platform
