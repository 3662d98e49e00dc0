/*
 * Captures the process environment, prints escaped messages on standard error and keeps a log
 * file. OpenLogFile hands the descriptor it opens to a FileLog, which owns it from then on. Lines
 * collect in memory and reach the file when enough have gathered, on Flush, or at destruction.
 */
#include "platform/posix/Host.h"

#include "platform/posix/Descriptors.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

extern char** environ;

namespace posix {
namespace {

class FileLog final : public platform::Log {
public:
    explicit FileLog(int descriptor) : fd(descriptor) {}
    // The flush has to come before close, or the lines still pending would be lost. The qualified
    // call names this class's own Flush, as virtual dispatch in a destructor goes no further down
    // anyway.
    ~FileLog() override {
        FileLog::Flush();
        close(fd);
    }
    FileLog(const FileLog&) = delete;
    FileLog& operator=(const FileLog&) = delete;

    void Write(std::string_view line) override {
        char stamp[32];
        const std::time_t now = std::time(nullptr);
        std::tm tm{};
        // The reentrant form fills the local tm, so no static buffer is shared with other callers.
        localtime_r(&now, &tm);
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &tm);
        std::string text = stamp;
        text += '[';
        text += std::to_string(getpid());
        text += "] ";
        text += platform::EscapeOutsideText(line);
        text += '\n';
        pending += text;
        // Tested only after a whole line is added: 4000 bytes pending and a line of 120 make 4120,
        // which go out together rather than being cut at 4096.
        if (pending.size() >= FlushAt) {
            Flush();
        }
    }

    // Whole lines in one write (O_APPEND), so that lines of several nodes never interleave;
    // the door flushes before it waits, so a line is never held while nothing happens.
    void Flush() override {
        if (pending.empty()) {
            return;
        }
        const ssize_t n = write(fd, pending.data(), pending.size());
        // Only the first failure is kept, for Failure to report; a short write sets no errno and
        // so gets a text of its own.
        if (failure.empty() && n != static_cast<ssize_t>(pending.size())) {
            failure = n < 0 ? std::strerror(errno) : "the disk is full";
        }
        // Cleared after a failed write too, so the buffer cannot grow without end on a broken
        // file; those lines are not tried again.
        pending.clear();
    }

    [[nodiscard]] std::string Failure() const override { return failure; }

private:
    static constexpr std::size_t FlushAt = 4096;
    int fd;
    std::string failure;
    std::string pending;
};

} // namespace

void PrintError(std::string_view message) {
    const std::string line = "trevolan: " + platform::EscapeOutsideText(message) + "\n";
    (void)!WriteAll(STDERR_FILENO, line.data(), line.size());
}

platform::EnvironmentBlock CaptureEnvironment() {
    platform::EnvironmentBlock env;
    // The array ends with a null pointer, and environ itself may be null once the environment has
    // been cleared.
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        env.Entries.emplace_back(*e);
    }
    return env;
}

std::unique_ptr<platform::Log> OpenLogFile(const std::string& path, std::string& error) {
    // O_CLOEXEC keeps the log from programs this process executes; the umask may narrow the 0644
    // of a new file.
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot open log " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    return std::make_unique<FileLog>(fd);
}

} // namespace posix
