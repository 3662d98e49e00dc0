// The real clock: a monotonic time base, sleeps that never spin, waits on the input descriptors.
#pragma once

#include "platform/Clock.h"

namespace posix {

class PosixClock final : public platform::Clock {
public:
    [[nodiscard]] std::chrono::microseconds Now() override;
    void Sleep(std::chrono::microseconds duration) override;
    // Waits on the link's and the frontend's descriptors as the platform record names them.
    void WaitForInput(std::chrono::microseconds limit) override;
};

} // namespace posix
