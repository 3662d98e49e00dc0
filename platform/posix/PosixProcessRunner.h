// Child programs on POSIX: fork and exec, descriptors 0-2 only, the wait as a shell waits.
#pragma once

#include "platform/ProcessRunner.h"

namespace posix {

class PosixProcessRunner final : public platform::ProcessRunner {
public:
    [[nodiscard]] platform::OpenedStream OpenStream(std::string_view hostPath,
                                                    platform::StreamMode mode) override;
    [[nodiscard]] platform::OpenedStream OpenNullStream(platform::StreamMode mode) override;
    void CloseStream(int descriptor) override;
    // While the child runs the door ignores SIGINT and SIGQUIT (the child gets the door's
    // original handling); a hang-up of the door is passed on to the child as SIGHUP, so that
    // the door can end as a lost carrier once the child has gone.
    [[nodiscard]] platform::ProcessEnd Run(const platform::ProcessRequest& request) override;
};

// errno of a failed start as the DOS loader would have reported it.
[[nodiscard]] int DosLoadErrorFromErrno(int error);

} // namespace posix
