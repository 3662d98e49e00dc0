// trevolan --diagnose: what the door would use on this node and what it sees wrong, for the sysop
// whose setup does not work, without touching the caller or any host file.
#pragma once

#include "platform/CommandLine.h"
#include "platform/Environment.h"
#include "platform/FileView.h"

#include <functional>
#include <string>
#include <vector>

namespace app {

// The operating system's word on a descriptor or device the link would use, never opening it:
// what it is ("a socket", "a terminal (/dev/pts/3)"), and false when the link could not use it.
struct LinkProbe {
    std::function<bool(int descriptor, std::string& what)> Descriptor;
    std::function<bool(const std::string& device, std::string& what)> Device;
    // Why a local session would leave the sysop no screen to use, asked without drawing on a
    // terminal; empty when there is one.
    std::function<std::string()> LocalScreen;
};

struct Diagnosis {
    std::string Report; // lines for standard output, in UTF-8
    int Code = 0;       // 0 when a run would go on, 1 when it would stop
};

// Runs the door's start-up over no link and a headless screen, with the settings, environment
// and arguments of the real run, and reports what it found.
[[nodiscard]] Diagnosis Diagnose(const platform::Settings& options,
                                 const platform::EnvironmentBlock& environment,
                                 const std::vector<std::string>& arguments,
                                 platform::FileView& files, const LinkProbe& probe);

} // namespace app
