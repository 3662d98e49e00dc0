// What waits to go to one browser: a browser that falls behind is sent nothing more until what
// is on its way has gone, and then every screen whole, so that it never holds up a door nor
// makes the tool keep a backlog for it.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>

namespace tools {

struct Message {
    bool Binary = false;
    std::shared_ptr<const std::string> Data;
};

class WatchQueue {
public:
    explicit WatchQueue(std::size_t limit) : behindLimit(limit) {}

    // Queues a message unless the browser has fallen behind; queuing past the limit makes it
    // fall behind, and what waits is dropped, all but the message on its way. The screens sent
    // whole when it has caught up are queued whatever their size (a browser takes them all or
    // falls behind again while they go out). True when it fell behind with nothing on its way:
    // it has caught up at once, and wants every screen whole now.
    [[nodiscard]] bool Push(const Message& message, bool whole = false);
    // The next message to write, now on its way; nullptr when none waits or one is on its way.
    [[nodiscard]] const Message* Next();
    // The message on its way has gone. True when the browser had fallen behind and has now
    // caught up: it wants every screen whole, and takes messages again.
    [[nodiscard]] bool Sent();

    [[nodiscard]] bool Behind() const { return behind; }
    [[nodiscard]] std::size_t Queued() const { return queued; }

private:
    std::size_t behindLimit;
    std::deque<Message> queue;
    std::size_t queued = 0;
    bool writing = false;
    bool behind = false;
};

} // namespace tools
