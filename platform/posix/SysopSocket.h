// The sysop monitor socket: a Unix stream socket where one monitor at a time watches the local
// screen and types on the local keyboard.
#pragma once

#include "platform/Frontend.h"
#include "platform/Log.h"
#include "platform/MonitorProtocol.h"

#include <chrono>
#include <memory>
#include <string>
#include <sys/types.h>

namespace posix {

class SysopSocket final : public platform::Frontend {
public:
    // Listens at path with mode 0600. A stale socket there is replaced; anything else there (a
    // file, a live door's socket) is an error with a one-line reason, and is left alone.
    [[nodiscard]] static std::unique_ptr<SysopSocket> Open(const std::string& path,
                                                           platform::Log& log, std::string& error);
    // Closes the monitor's connection and removes the socket file, when it is still ours.
    ~SysopSocket() override;
    SysopSocket(const SysopSocket&) = delete;
    SysopSocket& operator=(const SysopSocket&) = delete;

    // The monitor gets the whole screen when it attaches, then what changed (scrolls as scrolls);
    // a monitor that falls behind is brought to the current screen once it has caught up, never
    // through a backlog.
    // Frames go at most every FrameInterval, so that what a burst of work changes between two
    // waits reaches the monitor together (lines that scroll away in between, never).
    void Present(base::ScreenImage& screen) override;
    void PresentNow(base::ScreenImage& screen) override;
    static constexpr std::chrono::milliseconds FrameInterval{20};
    // Takes a monitor that attached (the first only: another one gets the line "trevolan: busy:
    // another monitor is attached" and is closed; one of another user is closed at once) and
    // the keys it sent.
    void CollectKeys(platform::KeySink& sink) override;
    // The bell, for the sysop at the monitor.
    void Tone(int hz) override;
    void Silence() override {}
    [[nodiscard]] std::size_t InputDescriptors(std::span<int> out) const override;

    [[nodiscard]] bool Attached() const { return client >= 0; }
    // A sysop is there while a monitor is attached.
    [[nodiscard]] bool SysopPresent() const override { return Attached(); }

private:
    explicit SysopSocket(platform::Log& log) : events(log) {}
    void Accept();
    void ReadKeys(platform::KeySink& sink);
    void Drop(const char* why);
    void Send();

    platform::Log& events;
    std::string path;
    int listener = -1;
    dev_t device = 0;
    ino_t inode = 0;
    int client = -1;
    std::string pending;
    std::chrono::steady_clock::time_point lastFrame;
    // What the attached monitor shows; made when one attaches, as most doors run unwatched.
    std::unique_ptr<platform::FrameState> frame;
    platform::MonitorKeyState keys;
};

} // namespace posix
