// `trevolan --monitor` reading any stream from a door over a real Unix socket: what the door sends
// reaches the terminal whole and in order between the banner and the closing line, and a door
// that refuses the monitor has its line shown with nothing in it that could act on a terminal.
#include "fuzz/ScratchFolder.h"
#include "platform/posix/MonitorClient.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr std::string_view RefusalStart = "trevolan: ";

const std::string& SocketPath() {
    static const std::string path = fuzz::ScratchFolder("monitorstreamfuzz") + "/door.sock";
    return path;
}

// The door's end: a listening socket made once for the whole run.
int Listener() {
    static const int fd = [] {
        const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        SocketPath().copy(address.sun_path, sizeof(address.sun_path) - 1);
        if (s < 0 ||
            bind(s, static_cast<sockaddr*>(static_cast<void*>(&address)), sizeof(address)) != 0 ||
            listen(s, 4) != 0) {
            std::abort();
        }
        return s;
    }();
    return fd;
}

std::string Contents(int fd) {
    std::string text;
    char buffer[4096];
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

// The client's standard streams for one run: no keys, its screen and its errors kept in memory.
struct Captured {
    Captured() {
        if (savedOut < 0) {
            savedOut = dup(STDOUT_FILENO);
            savedErr = dup(STDERR_FILENO);
            const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
            dup2(null, STDIN_FILENO);
            close(null);
        }
        out = memfd_create("monitor-out", MFD_CLOEXEC);
        err = memfd_create("monitor-err", MFD_CLOEXEC);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
    }
    ~Captured() {
        dup2(savedOut, STDOUT_FILENO);
        dup2(savedErr, STDERR_FILENO);
        close(out);
        close(err);
    }
    Captured(const Captured&) = delete;
    Captured& operator=(const Captured&) = delete;

    static inline int savedOut = -1;
    static inline int savedErr = -1;
    int out = -1;
    int err = -1;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view sent(static_cast<const char*>(static_cast<const void*>(data)), size);
    const int listener = Listener();
    std::thread door([&] {
        const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            std::abort();
        }
        for (std::size_t done = 0; done < sent.size();) {
            const ssize_t n = send(client, sent.data() + done, sent.size() - done, MSG_NOSIGNAL);
            if (n <= 0) {
                break; // the client stopped reading: it saw a refusal
            }
            done += static_cast<std::size_t>(n);
        }
        close(client);
    });
    std::string screen;
    std::string errors;
    int code = 0;
    {
        Captured streams;
        code = posix::RunMonitor(SocketPath());
        door.join();
        screen = Contents(streams.out);
        errors = Contents(streams.err);
    }

    const std::string banner = "trevolan monitor on " + SocketPath() + " (Ctrl-] detaches)\r\n";
    const std::string closing = "\x1b[0m\x1b[r\x1b[?25h\x1b[999;1H\r\ntrevolan monitor: ";
    if (code == 0) {
        const std::string ended = closing + "the door has ended\r\n";
        if (!errors.empty() || screen != banner + std::string(sent) + ended) {
            std::abort(); // every byte the door sent, in order, and then the end
        }
    } else if (code == 1) {
        if (!sent.starts_with(RefusalStart) || errors.empty() || errors.back() != '\n') {
            std::abort();
        }
        for (std::size_t i = 0; i + 1 < errors.size(); ++i) {
            const auto c = static_cast<unsigned char>(errors[i]);
            if (c < 0x20 || c == 0x7F) {
                std::abort(); // a refusal line never carries a control byte to the terminal
            }
        }
    } else {
        std::abort();
    }
    return 0;
}
