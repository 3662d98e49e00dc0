// The nodes the watch tool holds: the doors' sysop sockets found in one folder, each attached as
// a monitor, its screen kept, its keys sent.
#pragma once

#include "tools/watch/Screen.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>

namespace tools {

enum class NodeState : std::uint8_t {
    Watching, // this tool holds the node's monitor
    Busy,     // another monitor holds it; the door's busy line is kept
    LetGo,    // the sysop let go of it; the last screen stays
    Ended,    // its door has ended, or the connection to it was lost: shown a moment, then gone
};

struct WatchedNode {
    std::uint32_t Id = 0; // unique for the run of the tool
    std::string Path;
    std::string FileName;
    int Number = 0; // the digits of the socket's name ("node3.sock" is node 3), else 0
    NodeState State = NodeState::Watching;
    std::string BusyLine;
    std::string Ending; // how it ended, while Ended
    NodeStatus Status;  // the last caller and time the status line showed
    WatchScreen Screen;

    // What belongs to the connection to the door.
    dev_t Device = 0;
    ino_t Inode = 0;
    std::unique_ptr<boost::asio::local::stream_protocol::socket> Door;
    std::uint32_t Connection = 0; // counts the connections, so a late handler knows its own
    std::array<char, 16384> Input{};
    bool HeardDoor = false; // the door has sent a screen, or its busy line
    bool Shown = false;     // the server has been told of it
    std::string Asked;      // the last hot-key that ends a run sent from the page, and when
    std::chrono::steady_clock::time_point AskedAt;
    std::unique_ptr<boost::asio::steady_timer> Leaving; // while Ended: when the tile goes
    std::string Output;                                 // keys not yet written
    std::string Sending;                                // keys being written
    bool Writing = false;
};

// What the nodes tell the server.
struct NodeEvents {
    std::function<void(const WatchedNode&)> Changed; // appeared, or its state, mode or status moved
    std::function<void(std::uint32_t id)> Gone;
    std::function<void(const WatchedNode&, std::string_view bytes)>
        Output; // after the model drew it
};

class WatchNodes {
public:
    WatchNodes(boost::asio::io_context& io, std::string folder, NodeEvents events);

    // Starts watching the folder and attaches to the doors there; false with a reason when the
    // folder cannot be watched.
    [[nodiscard]] bool Start(std::string& error);

    // Typed bytes in the monitor's wire form, for a node this tool watches.
    void SendKeys(std::uint32_t id, std::string_view bytes);
    // A hot-key from the page's buttons (chat, hang-up, ...), remembered for a while to tell
    // how the node ended.
    void SendHotKey(std::uint32_t id, std::string_view name, std::string_view bytes);
    // Closes the node's monitor, so that another can attach; the tile stays with its last screen.
    void LetGo(std::uint32_t id);
    // Attaches again to a node let go of, or busy before.
    void Watch(std::uint32_t id);

    void ForEach(const std::function<void(const WatchedNode&)>& visit) const;

private:
    void ArmFolderWatch();
    void Scan();
    void ScanSoon(std::chrono::milliseconds after);
    void Attach(const std::string& path, dev_t device, ino_t inode,
                std::shared_ptr<WatchedNode> reuse);
    void Read(const std::shared_ptr<WatchedNode>& node);
    void Write(const std::shared_ptr<WatchedNode>& node);
    void Closed(const std::shared_ptr<WatchedNode>& node);
    void Heard(const std::shared_ptr<WatchedNode>& node);
    void Changed(const std::shared_ptr<WatchedNode>& node);
    void Remove(const std::string& path);
    [[nodiscard]] std::shared_ptr<WatchedNode> Find(std::uint32_t id) const;

    boost::asio::io_context& io;
    std::string folder;
    NodeEvents events;
    boost::asio::posix::stream_descriptor changes;
    std::array<char, 4096> changeBuffer{};
    boost::asio::steady_timer rescan;
    bool rescanArmed = false;
    std::map<std::string, std::shared_ptr<WatchedNode>> nodes; // by socket path
    std::set<std::string> connecting;
    std::set<std::pair<std::string, ino_t>> foreign; // sockets of other users' doors, told once
    // Sockets that took a connection and closed it without a word (a forwarded socket whose far
    // end has gone, a door dying as it starts): tried again only after a while.
    std::map<std::string, std::pair<ino_t, std::chrono::steady_clock::time_point>> silent;
    std::uint32_t nextId = 1;
};

} // namespace tools
