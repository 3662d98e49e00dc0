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

int NodeNumber(std::string_view name) {
    const auto first = name.find_first_of("0123456789");
    if (first == std::string_view::npos) {
        return 0;
    }
    int n = 0;
    for (std::size_t i = first; i < name.size() && name[i] >= '0' && name[i] <= '9' && n < 100000;
         ++i) {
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
        // socket goes or another door's takes its place.
        if (!same && node->State != NodeState::Watching) {
            gone.push_back(path);
        }
    }
    for (const auto& path : gone) {
        Remove(path);
    }
    for (const auto& [path, id] : sockets) {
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
                    events.Changed(*reuse);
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
            events.Changed(*node);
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
                events.Changed(*node);
                return;
            }
            node->HeardDoor = true;
            const int rows = node->Screen.Rows();
            node->Screen.Feed(got);
            if (node->Screen.TakeStatusChange()) {
                const NodeStatus status = Merged(node->Status, node->Screen.Status());
                if (status != node->Status || rows != node->Screen.Rows()) {
                    node->Status = status;
                    events.Changed(*node);
                }
            }
            events.Output(*node, got);
            Read(node);
        });
}

void WatchNodes::Closed(const std::shared_ptr<WatchedNode>& node) {
    node->Door.reset();
    if (node->State == NodeState::Watching) {
        Remove(node->Path); // the door has ended
        ScanSoon(SettleTime);
    }
}

void WatchNodes::Remove(const std::string& path) {
    const auto at = nodes.find(path);
    if (at == nodes.end()) {
        return;
    }
    const std::uint32_t id = at->second->Id;
    at->second->Door.reset();
    nodes.erase(at);
    events.Gone(id);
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
        visit(*node);
    }
}

} // namespace tools
