#include "platform/posix/Signals.h"

#include <csignal>

namespace posix {
namespace {

volatile std::sig_atomic_t Hangup = 0;
volatile std::sig_atomic_t Interrupt = 0;

extern "C" void NoteHangup(int) {
    Hangup = 1;
}

extern "C" void NoteInterrupt(int) {
    Interrupt = 1;
}

void Install(int signal, void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(signal, &sa, nullptr);
}

} // namespace

void InstallSignalHandlers() {
    Install(SIGHUP, NoteHangup);
    Install(SIGTERM, NoteHangup);
    Install(SIGPIPE, SIG_IGN);
}

bool HangupSignalled() {
    return Hangup != 0;
}

void InstallInterruptHandler() {
    Install(SIGINT, NoteInterrupt);
}

bool TakeInterrupt() {
    if (Interrupt == 0) {
        return false;
    }
    Interrupt = 0;
    return true;
}

} // namespace posix
