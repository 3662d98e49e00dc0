#include "platform/posix/Signals.h"

#include <csignal>

namespace posix {
namespace {

volatile std::sig_atomic_t Hangup = 0;

extern "C" void NoteHangup(int) {
    Hangup = 1;
}

} // namespace

void InstallSignalHandlers() {
    struct sigaction sa {};
    sa.sa_handler = NoteHangup;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(SIGHUP, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

bool HangupSignalled() {
    return Hangup != 0;
}

} // namespace posix
