// Real terminals for the end-to-end tests: a private tmux server whose pane is read back, and
// child processes with their output in files.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace e2e {

// Polls until the condition holds or the limit passes; the waits are for another process.
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (condition()) {
            return true;
        }
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Single quotes for sh.
inline std::string Quote(const std::string& s) {
    std::string out = "'";
    for (const char c : s) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// A child process; standard output and error go to files, standard input is /dev/null.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::string& outPath,
          const std::string& errPath) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        // Its own session: no controlling terminal, as a door started by a BBS daemon.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
        std::vector<char*> args;
        for (const auto& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        if (posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ) != 0) {
            pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    ~Child() {
        if (pid > 0 && code == -1) {
            kill(pid, SIGKILL);
            int status = 0;
            waitpid(pid, &status, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    [[nodiscard]] bool Started() const { return pid > 0; }
    [[nodiscard]] pid_t Pid() const { return pid; }
    // The exit code, or -1 when it is still running after the limit.
    int Wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        WaitUntil([this] { return Exited(); }, limit);
        return code;
    }
    bool Exited() {
        if (code != -1) {
            return true;
        }
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return true;
        }
        return false;
    }

private:
    pid_t pid = -1;
    int code = -1;
};

// Runs a command to its end and returns its standard output; a command that leaves a daemon behind
// (tmux new-session) has its output thrown away, since the daemon would hold the pipe open.
inline std::string Output(const std::vector<std::string>& argv, bool keepOutput = true) {
    int fds[2];
    if (pipe(fds) != 0) {
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (keepOutput) {
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string out;
    char buffer[4096];
    for (ssize_t n; rc == 0 && (n = read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            break;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    if (rc == 0) {
        waitpid(pid, &status, 0);
    }
    return out;
}

// A tmux server of the test's own, with one pane running a shell command.
class Tmux {
public:
    Tmux(const std::string& command, int columns = 80, int rows = 25)
        : name("trevolan-test-" + std::to_string(getpid()) + "-" + std::to_string(Next()++)) {
        Output({"tmux", "-u", "-L", name, "-f", "/dev/null", "new-session", "-d", "-x",
                std::to_string(columns), "-y", std::to_string(rows), command},
               false);
    }
    ~Tmux() { Output({"tmux", "-L", name, "kill-server"}); }
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;

    // The pane's text; with colours, as SGR sequences.
    [[nodiscard]] std::string Capture(bool colours = false) const {
        std::vector<std::string> argv = {"tmux", "-L", name, "capture-pane", "-p", "-t", "0"};
        if (colours) {
            argv.push_back("-e");
        }
        return Output(argv);
    }
    bool WaitFor(const std::string& text,
                 std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        return WaitUntil([&] { return Capture().find(text) != std::string::npos; }, limit);
    }
    // The pane's rows with their trailing blanks, run together: text that a program wrapped at
    // the right edge reads on unbroken.
    [[nodiscard]] std::string Flat() const {
        std::string text = Output({"tmux", "-L", name, "capture-pane", "-p", "-N", "-t", "0"});
        std::erase(text, '\n');
        return text;
    }
    bool WaitForFlat(const std::string& text) const {
        return WaitUntil([&] { return Flat().find(text) != std::string::npos; });
    }
    // The pane's last row as the terminal shows it.
    [[nodiscard]] std::string LastRow() const {
        std::string text = Capture(); // one line per row, each ended by a line feed
        if (!text.empty()) {
            text.pop_back();
        }
        const std::size_t start = text.find_last_of('\n');
        return start == std::string::npos ? text : text.substr(start + 1);
    }
    void Resize(int columns, int rows) const {
        Output({"tmux", "-L", name, "resize-window", "-t", "0", "-x", std::to_string(columns), "-y",
                std::to_string(rows)});
    }
    // A tmux format on the pane's window, e.g. "#{window_bell_flag}".
    [[nodiscard]] std::string Format(const std::string& format) const {
        std::string out = Output({"tmux", "-L", name, "display-message", "-p", "-t", "0", format});
        while (!out.empty() && out.back() == '\n') {
            out.pop_back();
        }
        return out;
    }
    // Keys in tmux's names ("M-x", "Up", "F1", "C-c") or literal text.
    void SendKeys(const std::vector<std::string>& keys) const {
        std::vector<std::string> argv = {"tmux", "-L", name, "send-keys", "-t", "0"};
        argv.insert(argv.end(), keys.begin(), keys.end());
        Output(argv);
    }

private:
    static int& Next() {
        static int next = 0;
        return next;
    }
    std::string name;
};

} // namespace e2e
