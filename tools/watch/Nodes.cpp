#include "tools/watch/Nodes.h"

#include "platform/posix/UnixSocket.h"

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tools {
namespace {

namespace asio = boost::asio;
using UnixSocket = asio::local::stream_protocol::socket;

// How a line of the door's own begins ("trevolan: busy: another monitor is attached").
constexpr std::string_view RefusalStart = "trevolan: ";

// A door binds its socket a moment before it listens: a socket that refused a connection just
// after it appeared is tried once more after this.
constexpr auto SettleTime = std::chrono::milliseconds(200);

// Keys the page may have typed ahead of a door that does not read them.
constexpr std::size_t KeysWaitingLimit = 64 * 1024;

// How long a node that ended stays on the page, saying how it ended.
constexpr auto EndedShown = std::chrono::seconds(5);
// A socket that closed the connection without a word is tried again after this.
constexpr auto SilentRetry = std::chrono::seconds(2);
// A hot-key from the page that ends the run counts as the way the node ended for this long.
constexpr auto AskedFor = std::chrono::seconds(10);

// How the node ended, when the page asked for it.
std::string_view EndAsked(std::string_view hotKey) {
    if (hotKey == "hang-up") {
        return "hung up from this page";
    }
    if (hotKey == "exit") {
        return "left with Exit door from this page";
    }
    if (hotKey == "lockout") {
        return "caller locked out from this page";
    }
    return {};
}

// The node's number: the last digits of the socket's name, so that "node3.sock" and a socket
// brought over from another machine as "m2-node3.sock" are both node 3.
int NodeNumber(std::string_view name) {
    const auto last = name.find_last_of("0123456789");
    if (last == std::string_view::npos) {
        return 0;
    }
    auto first = last;
    while (first > 0 && name[first - 1] >= '0' && name[first - 1] <= '9') {
        --first;
    }
    int n = 0;
    for (std::size_t i = first; i <= last && n < 100000; ++i) {
        n = n * 10 + (name[i] - '0');
    }
    return n;
}

// The door's line, printable characters only: it is shown to the sysop.
std::string PrintableLine(std::string_view got) {
    std::string line;
    for (const char c : got.substr(0, got.find('\n'))) {
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) {
            line.push_back(c);
        }
    }
    return line;
}

NodeStatus Merged(const NodeStatus& was, const NodeStatus& now) {
    return NodeStatus{now.Caller.empty() ? was.Caller : now.Caller,
                      now.TimeLeft.empty() ? was.TimeLeft : now.TimeLeft};
}

} // namespace

WatchNodes::WatchNodes(asio::io_context& context, std::string dir, NodeEvents handlers)
    : io(context), folder(std::move(dir)), events(std::move(handlers)), changes(context),
      rescan(context) {}

bool WatchNodes::Start(std::string& error) {
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        error = std::string("cannot watch for sockets: ") + std::strerror(errno);
        return false;
    }
    if (inotify_add_watch(fd, folder.c_str(),
                          IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_ATTRIB |
                              IN_ONLYDIR) < 0) {
        error = "cannot watch " + folder + ": " + std::strerror(errno);
        close(fd);
        return false;
    }
    changes.assign(fd);
    ArmFolderWatch();
    Scan();
    return true;
}

void WatchNodes::ArmFolderWatch() {
    changes.async_wait(asio::posix::stream_descriptor::wait_read, [this](const auto& ec) {
        if (ec) {
            return;
        }
        // The events only say that something changed; the scan finds out what.
        while (read(changes.native_handle(), changeBuffer.data(), changeBuffer.size()) > 0) {
        }
        Scan();
        ScanSoon(SettleTime);
        ArmFolderWatch();
    });
}

void WatchNodes::ScanSoon(std::chrono::milliseconds after) {
    if (rescanArmed) {
        return;
    }
    rescanArmed = true;
    rescan.expires_after(after);
    rescan.async_wait([this](const auto& ec) {
        rescanArmed = false;
        if (!ec) {
            Scan();
        }
    });
}

void WatchNodes::Scan() {
    std::map<std::string, std::pair<dev_t, ino_t>> sockets;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string path = entry.path().string();
        struct stat st {};
        if (!entry.path().filename().string().ends_with(".sock") || lstat(path.c_str(), &st) != 0 ||
            !S_ISSOCK(st.st_mode)) {
            continue;
        }
        sockets[path] = {st.st_dev, st.st_ino};
    }
    std::vector<std::string> gone;
    for (const auto& [path, node] : nodes) {
        const auto found = sockets.find(path);
        const bool same = found != sockets.end() && found->second.first == node->Device &&
                          found->second.second == node->Inode;
        // A node watched ends when its door closes the connection; one not watched, when its
        // socket goes or another door's takes its place. One that ended stays its moment,
        // unless a new door's socket is there already.
        if (node->State == NodeState::Ended ? found != sockets.end() && !same
                                            : !same && node->State != NodeState::Watching) {
            gone.push_back(path);
        }
    }
    for (const auto& path : gone) {
        Remove(path);
    }
    const auto now = std::chrono::steady_clock::now();
    for (const auto& [path, id] : sockets) {
        if (const auto quiet = silent.find(path); quiet != silent.end()) {
            if (quiet->second.first == id.second && quiet->second.second > now) {
                ScanSoon(std::chrono::ceil<std::chrono::milliseconds>(quiet->second.second - now));
                continue;
            }
            silent.erase(quiet);
        }
        if (!nodes.contains(path) && !connecting.contains(path)) {
            Attach(path, id.first, id.second, nullptr);
        }
    }
}

void WatchNodes::Attach(const std::string& path, dev_t device, ino_t inode,
                        std::shared_ptr<WatchedNode> reuse) {
    connecting.insert(path);
    auto socket = std::make_shared<UnixSocket>(io);
    socket->async_connect(
        asio::local::stream_protocol::endpoint(path),
        [this, socket, path, device, inode, reuse = std::move(reuse)](const auto& ec) mutable {
            connecting.erase(path);
            if (ec) {
                // Not a door (a stale socket), or one not listening yet: the rescan tries again.
                if (reuse) {
                    reuse->State = NodeState::LetGo;
                    Changed(reuse);
                }
                return;
            }
            // Only a door of our own user gets its screen shown and its keys typed.
            if (!posix::PeerIsOwnUser(socket->native_handle())) {
                if (foreign.insert({path, inode}).second) {
                    std::cerr << "trevolan-watch: " << path
                              << " belongs to another user; not attaching\n";
                }
                return;
            }
            std::shared_ptr<WatchedNode> node = reuse;
            if (!node) {
                node = std::make_shared<WatchedNode>();
                node->Id = nextId++;
                node->Path = path;
                node->FileName = std::filesystem::path(path).filename().string();
                node->Number = NodeNumber(node->FileName);
            }
            node->Device = device;
            node->Inode = inode;
            node->Door = std::make_unique<UnixSocket>(std::move(*socket));
            ++node->Connection;
            node->HeardDoor = false;
            node->State = NodeState::Watching;
            node->BusyLine.clear();
            node->Output.clear();
            nodes[path] = node;
            Changed(node);
            Read(node);
        });
}

void WatchNodes::Read(const std::shared_ptr<WatchedNode>& node) {
    node->Door->async_read_some(
        asio::buffer(node->Input),
        [this, node, connection = node->Connection](const auto& ec, std::size_t n) {
            if (node->Connection != connection || !node->Door) {
                return; // let go of meanwhile
            }
            if (ec) {
                Closed(node);
                return;
            }
            const std::string_view got(node->Input.data(), n);
            // A screen begins with an escape sequence; a refusal is a line of text.
            if (!node->HeardDoor && got.starts_with(RefusalStart)) {
                node->BusyLine = PrintableLine(got);
                node->State = NodeState::Busy;
                node->Door.reset();
                Heard(node);
                Changed(node);
                return;
            }
            const bool first = !node->HeardDoor;
            node->HeardDoor = true;
            const int rows = node->Screen.Rows();
            node->Screen.Feed(got);
            if (node->Screen.TakeStatusChange()) {
                const NodeStatus status = Merged(node->Status, node->Screen.Status());
                if (status != node->Status || rows != node->Screen.Rows()) {
                    node->Status = status;
                    Changed(node);
                }
            }
            // A node is told of once its door has spoken: a socket that only closes is no node.
            if (first) {
                Heard(node);
            }
            events.Output(*node, got);
            Read(node);
        });
}

void WatchNodes::Heard(const std::shared_ptr<WatchedNode>& node) {
    silent.erase(node->Path);
    if (!node->Shown) {
        node->Shown = true;
        events.Changed(*node);
    }
}

void WatchNodes::Changed(const std::shared_ptr<WatchedNode>& node) {
    if (node->Shown) {
        events.Changed(*node);
    }
}

void WatchNodes::Closed(const std::shared_ptr<WatchedNode>& node) {
    node->Door.reset();
    if (node->State != NodeState::Watching) {
        return; // let go of, or busy: the connection was not ours to keep
    }
    if (!node->Shown) {
        // Not a word before the end: nothing to show, and not tried again at once.
        silent[node->Path] = {node->Inode, std::chrono::steady_clock::now() + SilentRetry};
        nodes.erase(node->Path);
        ScanSoon(std::chrono::duration_cast<std::chrono::milliseconds>(SilentRetry));
        return;
    }
    // A door removes its socket just after it closes the connection: how it ended is told once
    // that has had its moment.
    node->Leaving = std::make_unique<asio::steady_timer>(io, SettleTime);
    node->Leaving->async_wait([this, node](const auto& ec) {
        if (ec || nodes.find(node->Path) == nodes.end() || nodes[node->Path] != node) {
            return;
        }
        struct stat st {};
        const bool socketThere = lstat(node->Path.c_str(), &st) == 0 && st.st_dev == node->Device &&
                                 st.st_ino == node->Inode;
        const std::string_view asked = std::chrono::steady_clock::now() - node->AskedAt < AskedFor
                                           ? EndAsked(node->Asked)
                                           : std::string_view();
        node->State = NodeState::Ended;
        node->Ending = !asked.empty() ? std::string(asked)
                       : socketThere  ? "the connection to the door was lost"
                                      : "the door has ended";
        Changed(node);
        node->Leaving->expires_after(EndedShown);
        node->Leaving->async_wait([this, node](const auto& again) {
            if (!again && nodes.find(node->Path) != nodes.end() && nodes[node->Path] == node) {
                Remove(node->Path);
                ScanSoon(SettleTime);
            }
        });
    });
}

void WatchNodes::Remove(const std::string& path) {
    const auto at = nodes.find(path);
    if (at == nodes.end()) {
        return;
    }
    const std::uint32_t id = at->second->Id;
    const bool shown = at->second->Shown;
    at->second->Door.reset();
    at->second->Leaving.reset();
    nodes.erase(at);
    if (shown) {
        events.Gone(id);
    }
}

std::shared_ptr<WatchedNode> WatchNodes::Find(std::uint32_t id) const {
    for (const auto& [path, node] : nodes) {
        if (node->Id == id) {
            return node;
        }
    }
    return nullptr;
}

void WatchNodes::SendKeys(std::uint32_t id, std::string_view bytes) {
    const auto node = Find(id);
    // A door that takes no keys is not sent a backlog of them.
    if (!node || node->State != NodeState::Watching || !node->Door ||
        node->Output.size() > KeysWaitingLimit) {
        return;
    }
    node->Output.append(bytes);
    Write(node);
}

void WatchNodes::SendHotKey(std::uint32_t id, std::string_view name, std::string_view bytes) {
    if (const auto node = Find(id); node && !EndAsked(name).empty()) {
        node->Asked = name;
        node->AskedAt = std::chrono::steady_clock::now();
    }
    SendKeys(id, bytes);
}

void WatchNodes::Write(const std::shared_ptr<WatchedNode>& node) {
    if (node->Writing || node->Output.empty() || !node->Door) {
        return;
    }
    node->Writing = true;
    node->Sending = std::exchange(node->Output, {});
    asio::async_write(*node->Door, asio::buffer(node->Sending),
                      [this, node](const auto& ec, std::size_t) {
                          node->Writing = false;
                          node->Sending.clear();
                          if (!ec) {
                              Write(node);
                          }
                      });
}

void WatchNodes::LetGo(std::uint32_t id) {
    const auto node = Find(id);
    if (!node || node->State != NodeState::Watching) {
        return;
    }
    node->Door.reset();
    node->Output.clear();
    node->State = NodeState::LetGo;
    events.Changed(*node);
}

void WatchNodes::Watch(std::uint32_t id) {
    const auto node = Find(id);
    if (!node || node->State == NodeState::Watching || connecting.contains(node->Path)) {
        return;
    }
    Attach(node->Path, node->Device, node->Inode, node);
}

void WatchNodes::ForEach(const std::function<void(const WatchedNode&)>& visit) const {
    for (const auto& [path, node] : nodes) {
        if (node->Shown) {
            visit(*node);
        }
    }
}

} // namespace tools
