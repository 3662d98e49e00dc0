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
    // The child runs in a process group of its own, which gets the door's controlling terminal
    // as its foreground while it runs when the door had it there. Meanwhile the door ignores
    // SIGINT and SIGQUIT (the child gets the door's original handling). A hang-up of the door
    // (a hang-up signal, or the end of the request's HangupWatch) ends the whole group: SIGHUP,
    // SIGTERM 75 ms later, SIGKILL 75 ms after that, so that the door can end as a lost carrier
    // well within 250 ms; the log says how it ended.
    [[nodiscard]] platform::ProcessEnd Run(const platform::ProcessRequest& request) override;
};

// errno of a failed start as the DOS loader would have reported it.
[[nodiscard]] int DosLoadErrorFromErrno(int error);

} // namespace posix
