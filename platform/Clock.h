// Time for the door: a monotonic clock and the two ways it waits.
#pragma once

#include <chrono>

namespace platform {

class Clock {
public:
    virtual ~Clock() = default;
    [[nodiscard]] virtual std::chrono::microseconds Now() = 0;
    // Waits the whole time; never a busy wait.
    virtual void Sleep(std::chrono::microseconds duration) = 0;
    // Waits at most the time; may return as soon as the caller or the sysop sent something.
    virtual void WaitForInput(std::chrono::microseconds limit) = 0;
};

// A clock that advances only when the program waits, so tests can count time without sleeping.
class VirtualClock final : public Clock {
public:
    [[nodiscard]] std::chrono::microseconds Now() override { return now; }
    void Sleep(std::chrono::microseconds duration) override {
        now += duration;
        ++Sleeps;
    }
    void WaitForInput(std::chrono::microseconds limit) override {
        now += limit;
        ++Waits;
    }
    void Advance(std::chrono::microseconds by) { now += by; }

    int Sleeps = 0;
    int Waits = 0;

private:
    std::chrono::microseconds now{0};
};

} // namespace platform
