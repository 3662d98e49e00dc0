#include "platform/posix/Signals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <type_traits>
#include <unistd.h>

namespace posix {
namespace {

volatile std::sig_atomic_t Hangup = 0;
volatile std::sig_atomic_t Interrupt = 0;
static_assert(std::is_same_v<std::sig_atomic_t, int>, "the platform record holds the flag as int");

// One self-pipe for both signals: a handler's byte wakes a poll that began just after its flag
// was checked. It stays readable from a hang-up on; an interrupt's byte is taken with the flag.
struct WakePipe {
    int Read = -1;
    int Write = -1;
};
WakePipe Wakes;
bool InterruptInstalled = false;

void Wake() {
    if (Wakes.Write >= 0) {
        const int saved = errno;
        const char byte = 1;
        (void)!write(Wakes.Write, &byte, 1); // a full pipe is awake already
        errno = saved;
    }
}

extern "C" void NoteHangup(int) {
    Hangup = 1;
    Wake();
}

extern "C" void NoteInterrupt(int) {
    Interrupt = 1;
    Wake();
}

void OpenWakes() {
    int ends[2];
    if (Wakes.Read < 0 && pipe2(ends, O_NONBLOCK | O_CLOEXEC) == 0) {
        Wakes.Read = ends[0];
        Wakes.Write = ends[1];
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
    OpenWakes();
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
    return Wakes.Read;
}

int PollUnlessHangup(pollfd* fds, nfds_t count, int timeoutMs) {
    // Blocked from the look at the flag until the poll unblocks them: a hang-up signal between the
    // two still ends the poll, without the wake-up pipe (an interrupt's byte would keep it
    // readable, and such a wait spinning, until the sysop's keys are next served).
    sigset_t hangups;
    sigset_t old;
    sigemptyset(&hangups);
    sigaddset(&hangups, SIGHUP);
    sigaddset(&hangups, SIGTERM);
    sigprocmask(SIG_BLOCK, &hangups, &old);
    int ready = -1;
    errno = EINTR;
    if (!HangupSignalled()) {
        timespec limit{timeoutMs / 1000, static_cast<long>(timeoutMs % 1000) * 1000000};
        ready = ppoll(fds, count, timeoutMs < 0 ? nullptr : &limit, &old);
    }
    const int error = errno;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    errno = error;
    return ready;
}

void InstallInterruptHandler() {
    OpenWakes();
    InterruptInstalled = true;
    Install(SIGINT, NoteInterrupt);
}

int InterruptDescriptor() {
    return InterruptInstalled ? Wakes.Read : -1;
}

const volatile int* InterruptFlag() {
    return &Interrupt;
}

bool TakeInterrupt() {
    // Emptied before the flag is read: a signal in between leaves its byte, a wake for nothing.
    // A hang-up's wake-up stays: its byte goes back.
    if (InterruptInstalled) {
        char bytes[64];
        while (read(Wakes.Read, bytes, sizeof bytes) > 0) {
        }
        if (Hangup != 0) {
            Wake();
        }
    }
    if (Interrupt == 0) {
        return false;
    }
    Interrupt = 0;
    return true;
}

} // namespace posix
