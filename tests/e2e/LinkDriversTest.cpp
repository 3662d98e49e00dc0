// The link drivers over real descriptors: socket pairs, loopback TCP, pseudo-terminals.
#include "console/Console.h"
#include "platform/Platform.h"
#include "platform/Telnet.h"
#include "platform/posix/Links.h"
#include "platform/posix/SerialLink.h"
#include "tests/support/Spawn.h"
#include "tests/support/WholeRun.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using Bytes = std::vector<std::uint8_t>;

// The view is made from a plain literal up to its first NUL, so bytes that hold a NUL have to come
// in as a std::string with its length, or with the s suffix, as the Telnet tests do.
Bytes B(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// Up to count bytes from the descriptor, waiting at most two seconds in all.
Bytes ReadSome(int fd, std::size_t count) {
    Bytes got;
    // Real time, not the door's clock: a test that installs a VirtualClock still gets its full two
    // seconds here.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) {
            continue;
        }
        std::uint8_t buffer[4096];
        // The read is capped at what is still wanted, so bytes beyond count stay in the descriptor
        // for the next call. Tests rely on this to check a stream piece by piece, for instance a
        // greeting first and the answers after it.
        const ssize_t n = read(fd, buffer, std::min(sizeof buffer, count - got.size()));
        // End of stream or an error ends the wait early with what has come. A short result can
        // therefore mean either this or the timeout; tests that must tell them apart do a read of
        // their own afterwards.
        if (n <= 0) {
            break;
        }
        got.insert(got.end(), buffer, buffer + n);
    }
    return got;
}

// The assertion leaves this helper but not the calling test, which runs on after a short write
// with the failure recorded. One write has to take everything, which suits the small inputs used
// here.
void WriteAll(int fd, const Bytes& bytes) {
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// Every key byte the link delivers until count have come or two seconds have passed.
Bytes ReceiveSome(platform::LinkDriver& link, std::size_t count) {
    Bytes got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
        // Status comes before Receive in each round: it tells whether a byte is there to fetch and
        // whether the line still stands. A lost carrier ends the loop at once, with the bytes
        // fetched so far.
        const platform::LineStatus s = link.Status();
        if (!s.Carrier) {
            break;
        }
        if (s.DataWaiting) {
            got.push_back(link.Receive());
            continue;
        }
        // The descriptor is asked for again in each round because a link may give -1 once its
        // input has ended. poll ignores a negative descriptor, so the call then merely sleeps its
        // 100 ms.
        pollfd p{link.InputDescriptor(), POLLIN, 0};
        poll(&p, 1, 100);
    }
    return got;
}

// Transmit may only queue, so the flush is what lets a test read the bytes at the other end
// straight away.
void Send(platform::LinkDriver& link, const Bytes& bytes) {
    link.Transmit(bytes);
    link.Flush();
}

// Both ends of a fresh socket pair belong to the fixture, which closes them after the test's own
// link has been destroyed. A test that wants the caller gone uses ClosePeer, so that TearDown does
// not close the same number twice.
class LinkDrivers : public ::testing::Test {
protected:
    void SetUp() override {
        support::ResetEverything();
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    }
    void TearDown() override {
        for (int fd : pair) {
            if (fd >= 0) {
                close(fd);
            }
        }
        support::ResetEverything();
    }
    void ClosePeer() {
        close(pair[1]);
        pair[1] = -1;
    }

    int pair[2] = {-1, -1}; // [0] the door's end, [1] the caller's
    std::string error;
};

TEST_F(LinkDrivers, OutputIsGatheredIntoOneWriteAndInputArrivesInOrder) {
    auto link = posix::OpenDescriptorLink(pair[0], posix::Framing::Raw, error);
    ASSERT_TRUE(link) << error;
    ASSERT_TRUE(link->Init());
    Bytes screen;
    for (int i = 0; i < 4096; ++i) {
        // Seven shares no factor with 256, so the 4096 bytes run through all 256 values sixteen
        // times. 0xff is among them (i = 73 gives 511, cut to 255), which Telnet framing would
        // double and raw framing has to leave alone.
        screen.push_back(static_cast<std::uint8_t>(i * 7));
    }
    // One call per byte: a driver that wrote as it was told would count 4096 writes instead of the
    // single one expected below.
    for (const std::uint8_t b : screen) {
        link->Transmit(std::span<const std::uint8_t>(&b, 1));
    }
    EXPECT_EQ(link->WriteCalls(), 0u); // nothing leaves before the flush
    link->Flush();
    EXPECT_EQ(link->WriteCalls(), 1u);
    EXPECT_EQ(ReadSome(pair[1], screen.size()), screen);

    // Telnet framing would take the 0xff as the start of a command and drop the LF after the CR,
    // so all six bytes arriving shows that neither rule is applied here.
    WriteAll(pair[1], B("\xff\r\n\x1b[B"));
    EXPECT_EQ(ReceiveSome(*link, 6), B("\xff\r\n\x1b[B")); // raw: nothing filtered
}

TEST_F(LinkDrivers, EndOfInputIsNoticedAfterTheBytesBeforeIt) {
    auto link = posix::OpenDescriptorLink(pair[0], posix::Framing::Raw, error);
    ASSERT_TRUE(link) << error;
    // The order matters: the two bytes are already in the socket when its other end closes, so the
    // link meets data first and the end of the stream behind it.
    WriteAll(pair[1], B("ok"));
    ClosePeer();
    EXPECT_EQ(ReceiveSome(*link, 2), B("ok"));
    // The loss shows at this call, after both bytes have been fetched. Reporting it earlier would
    // make ReceiveSome stop short and lose the caller's last keys.
    const platform::LineStatus s = link->Status();
    EXPECT_FALSE(s.Carrier);
    EXPECT_EQ(link->LostReason(), "end of input");
    EXPECT_EQ(link->InputDescriptor(), -1); // no wait spins on a dead descriptor
}

TEST_F(LinkDrivers, WriteToAVanishedCallerIsALostCarrier) {
    auto link = posix::OpenDescriptorLink(pair[0], posix::Framing::Raw, error);
    ASSERT_TRUE(link) << error;
    ClosePeer();
    Send(*link, B("hello")); // EPIPE, and no SIGPIPE kills the test
    // The reason is checked before Status is asked: the failed flush itself has to record the
    // loss, without waiting for the next look at the line.
    EXPECT_NE(link->LostReason().find("write"), std::string::npos) << link->LostReason();
    EXPECT_FALSE(link->Status().Carrier);
}

TEST_F(LinkDrivers, ACallerThatTakesNothingLosesTheCarrierAfterTheStallLimit) {
    auto link = posix::OpenDescriptorLink(pair[0], posix::Framing::Raw, error);
    ASSERT_TRUE(link) << error;
    // The limit is short because the test really waits it out: nobody reads pair[1], so once the
    // socket buffers are full no further byte can go.
    link->SetWriteStallLimit(std::chrono::milliseconds(50));
    const Bytes block(1 << 20, 'x'); // far more than the socket buffers hold
    Send(*link, block);
    EXPECT_NE(link->LostReason().find("took no bytes"), std::string::npos) << link->LostReason();
    EXPECT_FALSE(link->Status().Carrier);
    // With the carrier gone, the second megabyte must neither pile up in memory nor make the flush
    // wait for a caller who takes nothing.
    link->Transmit(block); // dropped, not queued for ever
    link->Flush();
}

TEST_F(LinkDrivers, IdleLimitCountsFromTheLastByteOnTheDoorsClock) {
    // Declared before the link, so it is destroyed after it: the link can still ask the time
    // through Host.Time while it is being torn down.
    platform::VirtualClock clock;
    platform::Host.Time = &clock;
    platform::Host.Options.IdleLimitMinutes = 10;
    auto link = posix::OpenDescriptorLink(pair[0], posix::Framing::Raw, error);
    ASSERT_TRUE(link) << error;
    EXPECT_TRUE(link->Status().Carrier);
    clock.Advance(std::chrono::minutes(9));
    WriteAll(pair[1], B("k"));
    // The byte is fetched at minute 9 and starts the count afresh. At minute 18 nine minutes have
    // passed since then and the carrier stands; at minute 19 it is ten, and reaching the limit
    // exactly is enough to end the call.
    EXPECT_EQ(ReceiveSome(*link, 1), B("k"));
    clock.Advance(std::chrono::minutes(9));
    EXPECT_TRUE(link->Status().Carrier);
    clock.Advance(std::chrono::minutes(1));
    EXPECT_FALSE(link->Status().Carrier);
    // The caller is told, one line, before the line goes.
    const Bytes told = B("\r\nNo key pressed for 10 minutes: hanging up.\r\n");
    EXPECT_EQ(ReadSome(pair[1], told.size()), told);
    EXPECT_EQ(link->LostReason(), "no byte from the caller for 10 minutes");
}

TEST_F(LinkDrivers, AnIdleLimitOfOneMinuteIsSaidSo) {
    platform::VirtualClock clock;
    platform::Host.Time = &clock;
    platform::Host.Options.IdleLimitMinutes = 1;
    // With Telnet framing on an inherited descriptor, the notice is the first thing the caller
    // reads: opening such a link sends no negotiation ahead of it, unlike accepting a TCP caller.
    // The text holds no 0xff, so the framing leaves it unchanged.
    auto link = posix::OpenDescriptorLink(pair[0], posix::Framing::Telnet, error);
    ASSERT_TRUE(link) << error;
    EXPECT_TRUE(link->Status().Carrier);
    clock.Advance(std::chrono::minutes(1));
    EXPECT_FALSE(link->Status().Carrier);
    const Bytes told = B("\r\nNo key pressed for 1 minute: hanging up.\r\n");
    EXPECT_EQ(ReadSome(pair[1], told.size()), told);
    EXPECT_EQ(link->LostReason(), "no byte from the caller for 1 minute");
}

TEST_F(LinkDrivers, DropDtrSendsWhatIsQueuedThenHangsUp) {
    auto link = posix::OpenDescriptorLink(pair[0], posix::Framing::Raw, error);
    ASSERT_TRUE(link) << error;
    link->Transmit(B("bye"));
    // No flush comes before this, so DropDtr itself has to send the three queued bytes before it
    // ends the stream.
    link->DropDtr();
    EXPECT_FALSE(link->Status().Carrier);
    EXPECT_EQ(ReadSome(pair[1], 10), B("bye")); // then end of stream: the socket is shut down
}

TEST_F(LinkDrivers, DropDtrEndsTheCallEvenWhileTheHostKeepsACopyOfTheSocket) {
    // While this copy and pair[0] are open, closing one descriptor would not end the caller's
    // stream. A shutdown acts on the socket behind all the copies, which is what the test asks
    // for.
    const int hostCopy = dup(pair[0]);
    auto link = posix::OpenDescriptorLink(pair[0], posix::Framing::Raw, error);
    ASSERT_TRUE(link) << error;
    link->DropDtr();
    EXPECT_EQ(ReadSome(pair[1], 1), Bytes{}) << "the caller reads the end of the stream";
    char byte = 0;
    // An empty result from ReadSome could also be its timeout; a read that returns 0 proves the
    // end of the stream.
    EXPECT_EQ(read(pair[1], &byte, 1), 0);
    close(hostCopy);
}

TEST_F(LinkDrivers, TheSysopsKeysCountAsActivityForTheIdleLimit) {
    platform::VirtualClock clock;
    platform::Host.Time = &clock;
    platform::Host.Options.IdleLimitMinutes = 10;
    auto link = posix::OpenDescriptorLink(pair[0], posix::Framing::Raw, error);
    ASSERT_TRUE(link) << error;
    // Nothing else in this test ties the keyboard to the link, so the global has to be set before
    // a key is pushed for the key to count as activity.
    platform::Host.Link = link.get();
    EXPECT_TRUE(link->Status().Carrier);
    clock.Advance(std::chrono::minutes(9));
    console::Keyboard().PushKey('a'); // as a frontend delivers it
    clock.Advance(std::chrono::minutes(9));
    EXPECT_TRUE(link->Status().Carrier) << "a sysop at work keeps the silent caller on line";
    console::Keyboard().PushExtended(73);
    // The plain key came at minute 9, so the line still stood at minute 18. The extended key
    // restarts the count there, and minute 28 reaches the limit of ten.
    clock.Advance(std::chrono::minutes(10));
    EXPECT_FALSE(link->Status().Carrier);
}

TEST(PipeLink, DropDtrClosesThePipesSoTheHostSeesTheCallerGone) {
    support::ResetEverything();
    int toDoor[2];
    int fromDoor[2];
    ASSERT_EQ(pipe(toDoor), 0);
    ASSERT_EQ(pipe(fromDoor), 0);
    std::string error;
    auto link = posix::OpenTerminalLink(toDoor[0], fromDoor[1], error);
    ASSERT_TRUE(link) << error;
    Send(*link, B("last"));
    link->DropDtr();
    EXPECT_EQ(ReadSome(fromDoor[0], 10), B("last"));
    char byte = 0;
    // A pipe reads as ended when no write end is open any more, and the test has not closed its
    // own fromDoor[1] yet. DropDtr must therefore let go of the very descriptor it was given;
    // closing a duplicate would leave this read waiting.
    EXPECT_EQ(read(fromDoor[0], &byte, 1), 0) << "the end of the caller's stream";
    pollfd p{toDoor[1], POLLOUT, 0};
    ASSERT_EQ(poll(&p, 1, 1000), 1);
    // An empty pipe polls as writable anyway, so the count from poll proves little. POLLERR is the
    // sign that no read end is left.
    EXPECT_NE(p.revents & POLLERR, 0) << "nobody reads what the host sends on";
    EXPECT_FALSE(link->Status().Carrier);
    // The link goes before the numbers are closed, so that its destructor does not work on
    // descriptors already given back.
    link.reset();
    for (const int fd : {toDoor[0], toDoor[1], fromDoor[0], fromDoor[1]}) {
        close(fd);
    }
}

TEST_F(LinkDrivers, TelnetSocketDoublesIacAndDeliversPlainKeys) {
    auto link = posix::OpenDescriptorLink(pair[0], posix::Framing::Telnet, error);
    ASSERT_TRUE(link) << error;
    Send(*link, B("x\xffy"));
    EXPECT_EQ(ReadSome(pair[1], 4), B("x\xff\xffy"));
    // The literal is broken after \x1f because a hex escape takes in every hex digit that follows:
    // the key 'a' would otherwise become part of the number.
    WriteAll(pair[1], B("\xff\xfb\x1f"
                        "a\r\nb\r"));
    // These bytes begin with NUL, so the length is given outright; as a plain literal they would
    // come to nothing. The NUL completes the CR sent just before, and the doubled 0xff is one key.
    WriteAll(pair[1], B(std::string("\0c\xff\xff", 4)));
    EXPECT_EQ(ReceiveSome(*link, 6), B("a\rb\rc\xff")); // CR and NUL in different reads
    // The refusal has gone out without a Transmit or Flush by the test: answers to the client's
    // requests do not wait for the door's next output.
    EXPECT_EQ(ReadSome(pair[1], 3), B("\xff\xfe\x1f")); // NAWS refused
}

TEST(LinkSettings, BadSettingsFailWithOneLine) {
    struct Case {
        platform::LinkSetting Setting;
        const char* Mentions;
    };
    platform::LinkSetting fd;
    fd.Kind = platform::LinkKind::Fd;
    // A number the test process has not opened, so the link must be refused when it is made and
    // not at its first read.
    fd.Descriptor = 987;
    fd.Text = "fd:987";
    platform::LinkSetting serial;
    serial.Kind = platform::LinkKind::Serial;
    serial.Path = "/nonexistent/ttyS9";
    serial.Text = "serial:/nonexistent/ttyS9";
    // Only Path changes in the copy. Text still names the ttyS9 device, and the check below
    // expects that text in the message: the prefix comes from the setting as it was written, not
    // from the path tried.
    platform::LinkSetting notSerial = serial;
    notSerial.Path = "/dev/null";
    platform::LinkSetting door32;
    door32.Kind = platform::LinkKind::Door32;
    door32.Path = "/nonexistent/DOOR32.SYS";
    door32.Text = "door32:/nonexistent/DOOR32.SYS";
    const Case cases[] = {{fd, "987 is not open"},
                          {serial, "/nonexistent/ttyS9"},
                          {notSerial, "not a serial line"},
                          {door32, "cannot read drop file"}};
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(posix::OpenLink(c.Setting, error), nullptr) << c.Setting.Text;
        EXPECT_EQ(error.find('\n'), std::string::npos);
        // rfind with position 0 can match at the very start alone, so this checks for a prefix.
        EXPECT_EQ(error.rfind("link " + c.Setting.Text + ": ", 0), 0u) << error;
        EXPECT_NE(error.find(c.Mentions), std::string::npos) << error;
    }
}

} // namespace

namespace {

// Listeners here are opened on port 0, which lets the kernel pick a free one, so the number has to
// be asked for afterwards. It comes in network byte order.
int BoundPort(int listener) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// A port nobody listens on: bound, then released.
int ClosedPort() {
    std::string error;
    const int fd = posix::ListenForCaller("127.0.0.1", 0, error);
    const int port = BoundPort(fd);
    close(fd);
    return port;
}

class TcpLinks : public ::testing::Test {
protected:
    void SetUp() override { support::ResetEverything(); }
    void TearDown() override {
        if (client >= 0) {
            close(client);
        }
        support::ResetEverything();
    }
    // A listen: link with a client connected to it.
    std::unique_ptr<posix::BufferedLink> Accept() {
        // One thread can play both sides: the kernel completes the connection in the listener's
        // queue, so the client may connect before AcceptCaller runs. The checks are EXPECTs
        // because an ASSERT cannot return from a function that yields a value.
        const int listener = posix::ListenForCaller("127.0.0.1", 0, error);
        EXPECT_GE(listener, 0) << error;
        client = support::ConnectLoopback(BoundPort(listener));
        EXPECT_GE(client, 0);
        return posix::AcceptCaller(listener, error);
    }

    int client = -1;
    std::string error;
};

TEST_F(TcpLinks, ListenNegotiatesThenWorksAsTelnet) {
    auto link = Accept();
    ASSERT_TRUE(link) << error;
    // All twelve bytes are read off first, so that later reads on the client start exactly at the
    // door's answers.
    const Bytes greeting(std::begin(platform::TelnetGreeting), std::end(platform::TelnetGreeting));
    ASSERT_EQ(ReadSome(client, greeting.size()), greeting);
    // The s suffix covers the whole joined literal and keeps its NULs. Without it the comparison
    // would stop at the first one, eight bytes in.
    EXPECT_EQ(greeting, B("\xff\xfb\x01\xff\xfb\x03\xff\xfb"
                          "\0\xff\xfd"
                          "\0"s));

    // The client agrees, tells its window size and types.
    WriteAll(client, B("\xff\xfd\x01\xff\xfd\x03\xff\xfd"
                       "\0\xff\xfb"
                       "\0"
                       "\xff\xfb\x1f\xff\xfa\x1f"
                       "\0\x50"
                       "\0\x19\xff\xf0"
                       "Y\r\n\xff\xff"
                       "N\r"
                       "\0"s));
    // The option replies and the window-size block vanish from the keys. What stays is Y, CR
    // without its LF, one 0xff for the doubled pair, N, and CR without its NUL: five bytes.
    EXPECT_EQ(ReceiveSome(*link, 5), B("Y\r\xffN\r"));
    // The refused window size is the sole answer. Agreeing to what the door itself offered must
    // not be answered again, and the exact four bytes read below would show any extra reply.
    EXPECT_EQ(ReadSome(client, 3), B("\xff\xfe\x1f"));

    Send(*link, B("\xff\r\n"));
    EXPECT_EQ(ReadSome(client, 4), B("\xff\xff\r\n"));
}

// A client that repeats a request the door refuses gets one answer for the lot, and a new
// answer only after it has let the option go: no flood of answers for a flood of requests.
TEST_F(TcpLinks, ARefusedOptionIsAnsweredOncePerChangeOfState) {
    auto link = Accept();
    ASSERT_TRUE(link) << error;
    const std::size_t greeting = std::size(platform::TelnetGreeting);
    ASSERT_EQ(ReadSome(client, greeting).size(), greeting);
    Bytes flood;
    for (int i = 0; i < 1000; ++i) {
        flood.insert(flood.end(), {0xff, 0xfb, 24}); // WILL TERMINAL-TYPE
    }
    WriteAll(client, flood);
    WriteAll(client, B("a"));
    // The 'a' stands behind all 3000 bytes of requests, so once it is delivered the whole flood
    // has been worked through.
    EXPECT_EQ(ReceiveSome(*link, 1), B("a"));
    Send(*link, B("."));
    // The dot marks where the answers end: three bytes of refusal and then the dot. A second
    // refusal would have come in its place.
    EXPECT_EQ(ReadSome(client, 4), B("\xff\xfe\x18."));

    // Let go (WONT), then asked again: a new request, answered again.
    WriteAll(client, B("\xff\xfc\x18\xff\xfb\x18\xff\xfb\x18"
                       "b"));
    EXPECT_EQ(ReceiveSome(*link, 1), B("b"));
    Send(*link, B("."));
    // Of the two new requests after the WONT, the first is answered and the second, with the state
    // unchanged, is not.
    EXPECT_EQ(ReadSome(client, 4), B("\xff\xfe\x18."));
}

TEST_F(TcpLinks, ResetByTheCallerIsALostCarrier) {
    auto link = Accept();
    ASSERT_TRUE(link) << error;
    const linger abort{1, 0}; // close with a reset
    setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    close(client);
    // Marks the descriptor as gone, so TearDown does not close a number that may since belong to
    // something else.
    client = -1;
    EXPECT_FALSE(link->Status().Carrier);
    EXPECT_NE(link->LostReason().find("reset"), std::string::npos) << link->LostReason();
}

TEST_F(TcpLinks, ConnectSpeaksRawOrTelnet) {
    for (const auto framing : {posix::Framing::Raw, posix::Framing::Telnet}) {
        const int listener = posix::ListenForCaller("127.0.0.1", 0, error);
        ASSERT_GE(listener, 0) << error;
        // The connection is made before accept is called, which works because the listener's queue
        // takes it in.
        auto link = posix::ConnectTcp("127.0.0.1", BoundPort(listener), framing, error);
        ASSERT_TRUE(link) << error;
        const int bridge = accept(listener, nullptr, nullptr);
        close(listener);
        ASSERT_GE(bridge, 0);
        Send(*link, B("a\xff"));
        WriteAll(bridge, B("b\r\n"));
        if (framing == posix::Framing::Raw) {
            EXPECT_EQ(ReadSome(bridge, 2), B("a\xff"));
            EXPECT_EQ(ReceiveSome(*link, 3), B("b\r\n"));
        } else {
            // The door's data is the first thing the bridge reads: a link that dials out sends no
            // greeting, even with Telnet framing.
            EXPECT_EQ(ReadSome(bridge, 3), B("a\xff\xff"));
            EXPECT_EQ(ReceiveSome(*link, 2), B("b\r"));
        }
        close(bridge);
    }
}

// A caller who reads slower than the door writes holds the door back: the kernel is not handed a
// whole screen file to send on its own, which a stop key could no longer hold back.
TEST_F(TcpLinks, ACallerWhoReadsNothingTakesNoMoreThanALittleUnsentOutput) {
    const int listener = posix::ListenForCaller("127.0.0.1", 0, error);
    ASSERT_GE(listener, 0) << error;
    client = socket(AF_INET, SOCK_STREAM, 0);
    const int window = 4096;
    // Set before connect, since the receive buffer shapes the window offered in the handshake.
    // That is also why this test does not use Accept(), whose client is already connected.
    setsockopt(client, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(BoundPort(listener)));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(client, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    auto link = posix::AcceptCaller(listener, error);
    close(listener);
    ASSERT_TRUE(link) << error;
    link->SetWriteStallLimit(std::chrono::milliseconds(200));
    const Bytes block(64 * 1024, 'x');
    // Sixteen blocks of 64 KiB make 1 MiB, far more than the 128 KiB accepted at the end. The
    // flush has to give up after the 200 ms stall limit.
    for (int i = 0; i < 16; ++i) {
        link->Transmit(block);
    }
    link->Flush();
    EXPECT_FALSE(link->Status().Carrier) << "a megabyte taken by a caller who read nothing";
    // The door's side is let go before the count, so what is read below is what had already been
    // handed to the kernel.
    link.reset();

    std::size_t arrived = 0;
    for (;;) {
        pollfd p{client, POLLIN, 0};
        std::array<char, 65536> buffer{};
        // A second of silence is treated like the end of the stream, so the loop finishes either
        // way.
        const ssize_t n = poll(&p, 1, 1000) > 0 ? read(client, buffer.data(), buffer.size()) : 0;
        if (n <= 0) {
            break;
        }
        arrived += static_cast<std::size_t>(n);
    }
    // The total takes in the greeting and whatever sat in the kernel's buffers on both sides,
    // hence a generous bound; it is still an eighth of what the door tried to send.
    EXPECT_LT(arrived, 128U * 1024U);
}

TEST_F(TcpLinks, UnreachableHostIsABadSetting) {
    platform::LinkSetting tcp;
    tcp.Kind = platform::LinkKind::Tcp;
    tcp.Address = "127.0.0.1";
    tcp.Port = ClosedPort();
    tcp.Text = "tcp:127.0.0.1:" + std::to_string(tcp.Port);
    // The connection is tried while the link is being opened, so a refusal gives a null link with
    // a message and not a link that loses its carrier later.
    EXPECT_EQ(posix::OpenLink(tcp, error), nullptr);
    EXPECT_NE(error.find("cannot connect to 127.0.0.1:"), std::string::npos) << error;
}

} // namespace

namespace {

// A pseudo-terminal pair: the door's side (slave) as a host would hand it over, canonical and
// echoing, and the caller's side (master).
class PseudoTerminal : public ::testing::Test {
protected:
    void SetUp() override {
        support::ResetEverything();
        master = support::OpenPseudoTerminal(device);
        ASSERT_GE(master, 0);
        // O_NOCTTY keeps the terminal from becoming the test process's controlling terminal, which
        // would expose the process to its signals and hang-ups.
        slave = open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(slave, 0);
        termios t{};
        ASSERT_EQ(tcgetattr(slave, &t), 0);
        // The flags that raw mode has to clear are switched on explicitly, so the tests do not
        // depend on the system's defaults: a link that changed nothing would be caught.
        t.c_lflag |= ECHO | ICANON | ISIG;
        t.c_iflag |= ICRNL;
        t.c_oflag |= OPOST | ONLCR;
        ASSERT_EQ(tcsetattr(slave, TCSANOW, &t), 0);
        original = t;
    }
    void TearDown() override {
        close(slave);
        close(master);
        support::ResetEverything();
    }
    // Reads the mode through the fixture's own slave descriptor, so it works after a link has been
    // destroyed but not after DropDtr on a link that was given that descriptor.
    termios Now() const {
        termios t{};
        tcgetattr(slave, &t);
        return t;
    }

    int master = -1;
    int slave = -1;
    std::string device;
    termios original{};
    std::string error;
};

TEST_F(PseudoTerminal, StdioPutsTheTerminalInRawModeAndRestoresIt) {
    {
        // The enclosing block ends the link's life before the mode is read again: its destructor
        // has to put the settings back.
        auto link = posix::OpenTerminalLink(slave, slave, error);
        ASSERT_TRUE(link) << error;
        const termios raw = Now();
        EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG), 0u);
        EXPECT_EQ(raw.c_iflag & ICRNL, 0u);
        EXPECT_EQ(raw.c_oflag & OPOST, 0u);
        Send(*link, B("a\nb"));
        EXPECT_EQ(ReadSome(master, 3), B("a\nb")); // no LF to CR LF
        WriteAll(master, B("\r\x03"));
        EXPECT_EQ(ReceiveSome(*link, 2), B("\r\x03")); // no CR to LF, Ctrl-C is a key
        EXPECT_TRUE(link->Status().Carrier);
    }
    const termios after = Now();
    EXPECT_EQ(after.c_lflag, original.c_lflag);
    EXPECT_EQ(after.c_iflag, original.c_iflag);
    EXPECT_EQ(after.c_oflag, original.c_oflag);
}

TEST_F(PseudoTerminal, HangUpOfTheTerminalIsALostCarrier) {
    auto link = posix::OpenTerminalLink(slave, slave, error);
    ASSERT_TRUE(link) << error;
    EXPECT_TRUE(link->Status().Carrier);
    close(master); // the caller's side goes: reads give EIO
    // Gives TearDown a descriptor of its own to close in place of the master closed here.
    master = open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_FALSE(link->Status().Carrier);
    EXPECT_FALSE(link->LostReason().empty());
}

TEST_F(PseudoTerminal, DropDtrGivesTheTerminalItsModeBackAndClosesIt) {
    auto link = posix::OpenTerminalLink(slave, slave, error);
    ASSERT_TRUE(link) << error;
    Send(*link, B("bye"));
    link->DropDtr();
    termios t{};
    // The mode is read through the master because DropDtr has let go of the slave that Now() uses.
    ASSERT_EQ(tcgetattr(master, &t), 0);
    EXPECT_EQ(t.c_lflag, original.c_lflag) << "the old mode before the door lets go";
    EXPECT_EQ(ReadSome(master, 3), B("bye"));
    // The caller's side reads the hang-up once the door holds the terminal no more.
    char byte = 0;
    pollfd p{master, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 1000), 1);
    // Depending on the system, a master whose other side is closed reads as 0 or as an error, so
    // both are accepted.
    EXPECT_LE(read(master, &byte, 1), 0);
    EXPECT_FALSE(link->Status().Carrier);
}

TEST_F(PseudoTerminal, SerialLineTakesTheLineCodeAndCountsAsCarrierWithoutModemLines) {
    auto link = posix::OpenSerialLink(device, error);
    ASSERT_TRUE(link) << error;
    EXPECT_EQ(Now().c_lflag & (ECHO | ICANON), 0u);
    // CLOCAL makes the line ignore the modem's signals, and with HUPCL clear, closing the device
    // does not drop DTR: the call is left for the host to end.
    EXPECT_NE(Now().c_cflag & CLOCAL, 0u);
    EXPECT_EQ(Now().c_cflag & HUPCL, 0u);

    // A pseudo-terminal keeps speed and stop bits but always reads 8 bits without parity; the
    // table below checks those.
    link->SetLine(0xBE); // 2400, 7E2
    termios t = Now();
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B2400));
    EXPECT_NE(t.c_cflag & CSTOPB, 0u);
    // Going from two stop bits to one shows that the second call also clears what the first one
    // set.
    link->SetLine(0x23); // 38400 8N1
    t = Now();
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B38400));
    EXPECT_EQ(t.c_cflag & CSTOPB, 0u);

    Send(*link, B("ATH\r\n"));
    EXPECT_EQ(ReadSome(master, 5), B("ATH\r\n"));
    EXPECT_TRUE(link->Status().Carrier); // a pseudo-terminal has no DCD
    link->DropDtr();
    EXPECT_FALSE(link->Status().Carrier);
    // This link opened the device by its path, so the fixture's slave is still open and Now() can
    // show the restored mode.
    link.reset();
    EXPECT_EQ(Now().c_lflag, original.c_lflag); // the host gets its line back as it was
}

class Door32 : public LinkDrivers {
protected:
    std::string DropFile(const std::string& text) {
        const std::string path =
            ::testing::TempDir() + "DOOR32-" + std::to_string(getpid()) + ".SYS";
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // when its path is returned. Each call overwrites the same file; the process id keeps test
        // processes running side by side apart.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
};

TEST_F(Door32, TelnetKindIsTelnetUnlessRaw) {
    const std::string path = DropFile("2\r\n" + std::to_string(pair[0]) + "\r\n38400\r\nX\r\n");
    // Both rounds open the same descriptor number, so the second works only if destroying the
    // first link left it open.
    for (const bool raw : {false, true}) {
        auto link = posix::OpenDoor32Link(path, raw, error);
        ASSERT_TRUE(link) << error;
        EXPECT_TRUE(link->Init());
        Send(*link, B("\xff"));
        EXPECT_EQ(ReadSome(pair[1], raw ? 1 : 2), raw ? B("\xff") : B("\xff\xff"));
    }
    EXPECT_GE(fcntl(pair[0], F_GETFD), 0); // the host's descriptor stays open
}

TEST_F(Door32, LocalKindAnswersNoDriverAndBadFilesAreRefused) {
    auto local = posix::OpenDoor32Link(DropFile("0\n0\n"), false, error);
    ASSERT_TRUE(local) << error;
    // A local session is no error: opening yields a link object, and it is Init that reports there
    // is no driver. Lines ending in a bare LF are accepted as well as CR LF.
    EXPECT_FALSE(local->Init());

    const std::pair<std::string, const char*> bad[] = {
        {"", "line 1"},
        {"telnet\n5\n", "line 1"},
        {"3\n5\n", "line 1"},
        {"2\n\n", "line 2"},
        {"2\n-4\n", "line 2"},
        {"2\n977\n", "977 is not open"},
        {"1\n" + std::to_string(pair[0]) + "\n", "not a serial line"},
    };
    for (const auto& [text, mentions] : bad) {
        // Cleared so that a message left from the case before cannot satisfy the check.
        error.clear();
        EXPECT_EQ(posix::OpenDoor32Link(DropFile(text), false, error), nullptr) << text;
        EXPECT_NE(error.find(mentions), std::string::npos) << error;
    }
}

} // namespace

namespace {

TEST(SerialLineCode, EveryFieldOfTheCodeReachesTermios) {
    struct Case {
        std::uint8_t Code;
        speed_t Speed;
        tcflag_t Size;
        tcflag_t Framing; // PARENB, PARODD, CSTOPB
    };
    // The top three bits choose the speed, the next two the parity (01 odd, 11 even, the others
    // none), the next one a second stop bit, and the low two the data bits less five. 0x4C is 010
    // 01 1 00: 300 baud, odd parity, two stop bits, five data bits.
    const Case cases[] = {
        {0xBA, B2400, CS7, PARENB},                  // 2400 7E1
        {0x03, B19200, CS8, 0},                      // 19200 8N1
        {0x23, B38400, CS8, 0},                      // 38400 (and 57600) 8N1
        {0x4C, B300, CS5, PARENB | PARODD | CSTOPB}, // 300 5O2
        {0x71, B600, CS6, 0},                        // 600 6, parity code 10 is none
        {0x80, B1200, CS5, 0},
        {0xC3, B4800, CS8, 0},
        {0xE7, B9600, CS8, CSTOPB},
    };
    for (const Case& c : cases) {
        termios t{};
        // Starting with every framing flag set and eight data bits shows that old values are
        // cleared, not just new ones added. CREAD and CLOCAL are no part of the code and must
        // survive.
        t.c_cflag = CS8 | PARENB | PARODD | CSTOPB | CREAD | CLOCAL;
        posix::ApplyLineCode(t, c.Code);
        EXPECT_EQ(cfgetospeed(&t), c.Speed) << int{c.Code};
        EXPECT_EQ(cfgetispeed(&t), c.Speed) << int{c.Code};
        EXPECT_EQ(t.c_cflag & CSIZE, c.Size) << int{c.Code};
        EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CSTOPB), c.Framing) << int{c.Code};
        EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
    }
}

} // namespace
