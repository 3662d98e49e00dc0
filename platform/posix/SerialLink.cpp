#include "platform/posix/SerialLink.h"

#include "platform/posix/Links.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace posix {
namespace {

// Bits 7-5 of the line code; 000 and 001 are 19200 and 38400 as serial drivers read them.
speed_t SpeedOf(std::uint8_t lineCode) {
    switch (lineCode >> 5) {
    case 0: return B19200;
    case 1: return B38400;
    case 2: return B300;
    case 3: return B600;
    case 4: return B1200;
    case 5: return B2400;
    case 6: return B4800;
    default: return B9600;
    }
}

std::uint32_t BitsPerSecondOf(std::uint8_t lineCode) {
    constexpr std::uint32_t bits[] = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};
    return bits[lineCode >> 5];
}

} // namespace

void ApplyLineCode(termios& t, std::uint8_t lineCode) {
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB);
    switch (lineCode & 0x03) {
    case 0: t.c_cflag |= CS5; break;
    case 1: t.c_cflag |= CS6; break;
    case 2: t.c_cflag |= CS7; break;
    default: t.c_cflag |= CS8; break;
    }
    switch ((lineCode >> 3) & 0x03) {
    case 1: t.c_cflag |= PARENB | PARODD; break; // odd
    case 3: t.c_cflag |= PARENB; break;          // even
    default: break;                              // none
    }
    if ((lineCode & 0x04) != 0) {
        t.c_cflag |= CSTOPB;
    }
    cfsetispeed(&t, SpeedOf(lineCode));
    cfsetospeed(&t, SpeedOf(lineCode));
}

namespace {

class SerialLink final : public BufferedLink {
public:
    SerialLink(int fd, bool owns, const termios& original)
        : BufferedLink(fd, fd, Framing::Raw, owns), saved(original) {}
    ~SerialLink() override {
        Drain();
        tcsetattr(OutputDescriptor(), TCSANOW, &saved);
    }
    SerialLink(const SerialLink&) = delete;
    SerialLink& operator=(const SerialLink&) = delete;

    // A serial door opens the line itself by its port number, as on the PC; whatever it sets on
    // the line is undone when the door takes it back.
    platform::LentLink LendToChild() override {
        platform::LentLink lent = BufferedLink::LendToChild();
        lent.PortNumber = -1;
        lent.Descriptor = -1;
        lentModes = tcgetattr(OutputDescriptor(), &doorModes) == 0;
        return lent;
    }
    void TakeBackFromChild() override {
        if (lentModes) {
            tcsetattr(OutputDescriptor(), TCSANOW, &doorModes);
            lentModes = false;
        }
        BufferedLink::TakeBackFromChild();
    }

    void SetLine(std::uint8_t lineCode) override {
        Drain(); // what is queued goes at the speed it was meant for
        termios t{};
        if (tcgetattr(OutputDescriptor(), &t) != 0) {
            return;
        }
        ApplyLineCode(t, lineCode);
        tcsetattr(OutputDescriptor(), TCSANOW, &t);
        bytesPerSecond = BitsPerSecondOf(lineCode) / 10;
    }
    [[nodiscard]] std::uint32_t BytesPerSecond() const override { return bytesPerSecond; }

protected:
    [[nodiscard]] bool LineCarrier() override {
        int lines = 0;
        // A pseudo-terminal or a three-wire line has no modem lines: the carrier is present.
        if (ioctl(OutputDescriptor(), TIOCMGET, &lines) != 0) {
            return true;
        }
        return (lines & TIOCM_CAR) != 0;
    }
    void HangUpLine() override {
        int dtr = TIOCM_DTR;
        ioctl(OutputDescriptor(), TIOCMBIC, &dtr);
    }

private:
    termios saved;
    std::uint32_t bytesPerSecond = 0; // until a line code is set: as the line was handed over
    termios doorModes{};
    bool lentModes = false;
};

} // namespace

std::unique_ptr<BufferedLink> SerialLinkOn(int descriptor, bool owned, std::string& error) {
    termios original{};
    if (tcgetattr(descriptor, &original) != 0) {
        error = "descriptor " + std::to_string(descriptor) +
                " is not a serial line: " + std::strerror(errno);
        return nullptr;
    }
    termios t = original;
    cfmakeraw(&t);
    // The door watches DCD itself; CLOCAL keeps reads working without it, and no HUPCL keeps the
    // caller on line for the host when the door ends without hanging up.
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(descriptor, TCSANOW, &t) != 0) {
        error =
            "cannot set up serial line " + std::to_string(descriptor) + ": " + std::strerror(errno);
        return nullptr;
    }
    return std::make_unique<SerialLink>(descriptor, owned, original);
}

std::unique_ptr<BufferedLink> OpenSerialLink(const std::string& device, std::string& error) {
    // O_NONBLOCK so that opening does not wait for a carrier; reads and writes poll anyway.
    const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open serial device " + device + ": " + std::strerror(errno);
        return nullptr;
    }
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    auto link = SerialLinkOn(fd, true, error);
    if (!link) {
        close(fd);
        error = "serial device " + device + ": " + error;
    }
    return link;
}

} // namespace posix
