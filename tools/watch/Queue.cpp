/*
 * Keeps one browser's messages in order and allows one write at a time. Next() hands out the front
 * message, which stays in the queue and in the byte count until Sent() removes it.
 */
#include "tools/watch/Queue.h"

namespace tools {

bool WatchQueue::Push(const Message& message, bool whole) {
    if (behind) {
        return false;
    }
    queue.push_back(message);
    queued += message.Data->size();
    if (queued > behindLimit && !whole) {
        behind = true;
        // The front message must survive while it is being written, as the writer holds Next()'s
        // pointer to it.
        while (queue.size() > (writing ? 1U : 0U)) {
            queued -= queue.back().Data->size();
            queue.pop_back();
        }
        if (!writing) {
            behind = false; // no write will end to say it has caught up
            return true;
        }
    }
    return false;
}

const Message* WatchQueue::Next() {
    if (writing || queue.empty()) {
        return nullptr;
    }
    writing = true;
    return &queue.front();
}

bool WatchQueue::Sent() {
    writing = false;
    if (!queue.empty()) {
        queued -= queue.front().Data->size();
        queue.pop_front();
    }
    if (queue.empty() && behind) {
        behind = false;
        return true;
    }
    return false;
}

} // namespace tools
