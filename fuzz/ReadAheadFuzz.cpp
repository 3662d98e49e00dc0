// The link's read-ahead around the telnet filter on any client bytes, over a real socket (telnet)
// or a pipe (raw): every key arrives once and in order, the end of input loses the carrier, and
// polling always gets somewhere.
#include "platform/Telnet.h"
#include "platform/posix/BufferedLink.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <span>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

void WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n <= 0) {
            std::abort();
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > 60000) {
        return 0;
    }
    const bool telnet = (data[0] & 1) == 0;
    const std::span<const std::uint8_t> sent(data + 1, size - 1);
    int ends[2] = {-1, -1};
    int output = -1;
    if (telnet) {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
            std::abort();
        }
        output = ends[0];
    } else {
        if (pipe2(ends, O_CLOEXEC) != 0) { // ends[0] the door's reading end, ends[1] the caller's
            std::abort();
        }
        output = open("/dev/null", O_WRONLY | O_CLOEXEC);
    }
    WriteAll(ends[1], sent.data(), sent.size());
    // A socket's end is seen before what it still holds: it is shut once the link has read all.
    bool shut = false;
    if (!telnet) {
        close(ends[1]);
        ends[1] = -1;
    }

    std::vector<std::uint8_t> keys;
    {
        posix::BufferedLink link(ends[0], output,
                                 telnet ? posix::Framing::Telnet : posix::Framing::Raw, true);
        std::uint8_t replies[4096];
        for (std::size_t polls = 0;; ++polls) {
            if (polls > 1000 + sent.size()) {
                std::abort(); // the end of input was never seen
            }
            const auto status = link.Status();
            if (telnet) {
                while (recv(ends[1], replies, sizeof replies, MSG_DONTWAIT) > 0) {
                }
            }
            if (status.DataWaiting) {
                while (link.Status().DataWaiting) {
                    keys.push_back(link.Receive());
                }
                continue;
            }
            int unread = 0;
            if (telnet && !shut && ioctl(ends[0], FIONREAD, &unread) == 0 && unread == 0) {
                shutdown(ends[1], SHUT_WR);
                shut = true;
                continue;
            }
            if (!status.Carrier) {
                break;
            }
        }
    }
    if (ends[1] >= 0) {
        close(ends[1]);
    }

    std::vector<std::uint8_t> expected(sent.begin(), sent.end());
    if (telnet) {
        platform::TelnetFilter filter;
        std::vector<std::uint8_t> ignored;
        expected.resize(platform::FilterTelnetInput(filter, expected, ignored));
    }
    if (keys != expected) {
        std::abort();
    }
    return 0;
}
