/*
 * Builds links over descriptors that are already open: an input and output pair, or one descriptor
 * used both ways. For the pair, TerminalLink holds raw mode on whichever side is a terminal, lends
 * the host's mode to a child program and takes raw mode back afterwards. LendToChild and
 * TakeBackFromChild therefore belong in pairs around the child's run.
 */
#include "platform/posix/Links.h"

#include "platform/posix/Descriptors.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace posix {
namespace {

// Compares the device a descriptor refers to, so separate opens of one terminal device match. A
// failed fstat counts as different.
bool SameTerminal(int a, int b) {
    struct stat sa {};
    struct stat sb {};
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_rdev == sb.st_rdev;
}

class TerminalLink final : public BufferedLink {
public:
    TerminalLink(int in, int out) : BufferedLink(in, out, Framing::Raw, false) {
        if (isatty(in) != 0) {
            inputMode.emplace(in);
        }
        // The mode belongs to the terminal, not to the descriptor, so one holder covers both
        // directions when they share a terminal.
        if (isatty(out) != 0 && !(inputMode && SameTerminal(in, out))) {
            outputMode.emplace(out);
        }
    }
    ~TerminalLink() override {
        Flush(); // while output translation is still off
    }
    TerminalLink(const TerminalLink&) = delete;
    TerminalLink& operator=(const TerminalLink&) = delete;

    // The caller is on the door's standard streams: the child gets them, in the mode the host
    // handed them over in, and names the link by the door's port number.
    platform::LentLink LendToChild() override {
        // Before the mode changes, so that the door's text goes out untranslated and ahead of the
        // child's.
        Flush();
        platform::LentLink lent;
        // The output descriptor stands twice, so the child's error output reaches the caller too.
        lent.Streams = {InputDescriptorAlways(), OutputDescriptor(), OutputDescriptor()};
        // A link already lost is not offered as a line; the streams are still filled in.
        if (LostReason().empty()) {
            lent.Line = {InputDescriptorAlways(), OutputDescriptor()};
        }
        if (inputMode) {
            inputMode->Lend();
        }
        if (outputMode) {
            outputMode->Lend();
        }
        return lent;
    }
    void TakeBackFromChild() override {
        if (inputMode) {
            inputMode->TakeBack();
        }
        if (outputMode) {
            outputMode->TakeBack();
        }
        BufferedLink::TakeBackFromChild();
    }

protected:
    // The terminal gets its old mode back before the door lets go of it.
    void HangUpLine() override {
        // Emptying the holders also makes a later lend or take-back skip them.
        outputMode.reset();
        inputMode.reset();
        BufferedLink::HangUpLine();
    }

private:
    std::optional<RawTerminal> inputMode;
    std::optional<RawTerminal> outputMode;
};

// F_GETFL changes nothing and fails on a closed descriptor, which makes it a harmless probe.
bool DescriptorOpen(int fd) {
    return fcntl(fd, F_GETFL) >= 0;
}

} // namespace

std::unique_ptr<BufferedLink> OpenTerminalLink(int inputDescriptor, int outputDescriptor,
                                               std::string& error) {
    if (!DescriptorOpen(inputDescriptor) || !DescriptorOpen(outputDescriptor)) {
        error = "stdio link: standard input or output is not open";
        return nullptr;
    }
    return std::make_unique<TerminalLink>(inputDescriptor, outputDescriptor);
}

std::unique_ptr<BufferedLink> OpenDescriptorLink(int descriptor, Framing framing,
                                                 std::string& error) {
    const int flags = fcntl(descriptor, F_GETFL);
    if (flags < 0) {
        error = "descriptor " + std::to_string(descriptor) + " is not open";
        return nullptr;
    }
    // The access mode is a small number within the flags, not a bit for each direction, so it is
    // masked out and compared whole; a read-only or write-only descriptor is refused.
    if ((flags & O_ACCMODE) != O_RDWR) {
        error = "descriptor " + std::to_string(descriptor) + " is not open for reading and writing";
        return nullptr;
    }
    return std::make_unique<BufferedLink>(descriptor, descriptor, framing, false);
}

} // namespace posix
