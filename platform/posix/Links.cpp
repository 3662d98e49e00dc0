/*
 * Turns the link setting into a driver by picking the opener for its kind. Each opener returns
 * null and a reason on failure, and one place at the end makes that into the error the user sees.
 */
#include "platform/posix/Links.h"

#include "platform/posix/Host.h"

#include <string>

namespace posix {

std::unique_ptr<platform::LinkDriver> OpenLink(const platform::LinkSetting& setting,
                                               std::string& error) {
    using platform::LinkKind;
    std::string reason;
    std::unique_ptr<platform::LinkDriver> link;
    switch (setting.Kind) {
    // Returns at once with a driver that stands for having no link, so a null link after the
    // switch can only mean failure.
    case LinkKind::None: return std::make_unique<platform::NoLink>();
    case LinkKind::Stdio: link = OpenTerminalLink(0, 1, reason); break;
    case LinkKind::Fd: link = OpenDescriptorLink(setting.Descriptor, Framing::Raw, reason); break;
    case LinkKind::Telnet:
        link = OpenDescriptorLink(setting.Descriptor, Framing::Telnet, reason);
        break;
    case LinkKind::Listen: {
        const int listener = ListenForCaller(setting.Address, setting.Port, reason);
        // A negative listener leaves link null, and the reason from ListenForCaller is reported
        // below.
        if (listener >= 0) {
            // No caller is on line yet, so the sysop testing a setup may be told where to call.
            PrintError("waiting for a caller on " + setting.Address + ":" +
                       std::to_string(setting.Port));
            link = AcceptCaller(listener, reason);
        }
        break;
    }
    case LinkKind::Serial: link = OpenSerialLink(setting.Path, reason); break;
    case LinkKind::Door32: link = OpenDoor32Link(setting.Path, setting.Raw, reason); break;
    case LinkKind::Tcp:
        link = ConnectTcp(setting.Address, setting.Port,
                          setting.Telnet ? Framing::Telnet : Framing::Raw, reason);
        break;
    }
    // The setting's own text goes in front of the reason; on success error is left untouched.
    if (!link) {
        error = "link " + setting.Text + ": " + reason;
    }
    return link;
}

} // namespace posix
