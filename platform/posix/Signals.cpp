#include "platform/posix/Signals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <type_traits>
#include <unistd.h>

namespace posix {
namespace {

volatile std::sig_atomic_t Hangup = 0;
volatile std::sig_atomic_t Interrupt = 0;
static_assert(std::is_same_v<std::sig_atomic_t, int>, "the platform record holds the flag as int");

// Self-pipes: the handler's byte wakes a poll that began just after its flag was checked.
struct WakePipe {
    int Read = -1;
    int Write = -1;
};
WakePipe HangupPipe;
WakePipe InterruptPipe;

void Wake(const WakePipe& pipe) {
    if (pipe.Write >= 0) {
        const int saved = errno;
        const char byte = 1;
        (void)!write(pipe.Write, &byte, 1); // a full pipe is awake already
        errno = saved;
    }
}

extern "C" void NoteHangup(int) {
    Hangup = 1;
    Wake(HangupPipe);
}

extern "C" void NoteInterrupt(int) {
    Interrupt = 1;
    Wake(InterruptPipe);
}

void Open(WakePipe& pipe) {
    int ends[2];
    if (pipe.Read < 0 && pipe2(ends, O_NONBLOCK | O_CLOEXEC) == 0) {
        pipe.Read = ends[0];
        pipe.Write = ends[1];
    }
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
    Open(HangupPipe);
    Install(SIGHUP, NoteHangup);
    Install(SIGTERM, NoteHangup);
    Install(SIGPIPE, SIG_IGN);
    // A file-size limit fails the write with EFBIG, a disk write error like a full disk, instead
    // of ending the door half-way through replacing a host file.
    Install(SIGXFSZ, SIG_IGN);
    // A door in the background of its terminal still sets its modes and writes to it.
    Install(SIGTTOU, SIG_IGN);
}

bool HangupSignalled() {
    return Hangup != 0;
}

int HangupDescriptor() {
    return HangupPipe.Read;
}

void InstallInterruptHandler() {
    Open(InterruptPipe);
    Install(SIGINT, NoteInterrupt);
}

int InterruptDescriptor() {
    return InterruptPipe.Read;
}

const volatile int* InterruptFlag() {
    return &Interrupt;
}

bool TakeInterrupt() {
    // Emptied before the flag is read: a signal in between leaves its byte, a wake for nothing.
    if (InterruptPipe.Read >= 0) {
        char bytes[64];
        while (read(InterruptPipe.Read, bytes, sizeof bytes) > 0) {
        }
    }
    if (Interrupt == 0) {
        return false;
    }
    Interrupt = 0;
    return true;
}

} // namespace posix
