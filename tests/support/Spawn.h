// Runs a built program for real: arguments, environment, working directory, captured output;
// and the pseudo-terminals tests hand to programs as a real terminal.
#pragma once

#include <string>
#include <vector>

namespace support {

struct ProgramResult {
    int ExitCode = -1; // -signal when a signal ended it
    std::string Stdout;
    std::string Stderr;
};

// Standard input is /dev/null; the environment is exactly the entries given.
[[nodiscard]] ProgramResult RunProgram(const std::vector<std::string>& argv,
                                       const std::vector<std::string>& environment,
                                       const std::string& workingDirectory);

// The sample BBS of demo/ made in dir by demo/make-node, for a caller at the speed given ("0": a
// local session).
[[nodiscard]] ProgramResult MakeSampleNode(const std::string& dir, const std::string& speed);

[[nodiscard]] std::string ReadTextFile(const std::string& path);

// Everything the descriptor holds now, waiting up to waitMs for each further piece; empty at
// its end.
[[nodiscard]] std::string ReadAvailable(int fd, int waitMs = 0);

// A pseudo-terminal's master side (close-on-exec), with its terminal side's name in slaveName;
// -1 when none can be had.
[[nodiscard]] int OpenPseudoTerminal(std::string& slaveName);

// The processor time a running process has used (user and system), in clock ticks; -1 when it
// cannot be read. A process that waits as it should uses next to none.
[[nodiscard]] long CpuTicks(int pid);

// How often a running process has gone to sleep in the kernel: each wake-up of a wait adds one;
// -1 when it cannot be read.
[[nodiscard]] long VoluntarySwitches(int pid);

// A TCP port on 127.0.0.1 that nobody listens on just now.
[[nodiscard]] int FreePort();

// A TCP connection to that port on 127.0.0.1, or -1 when nobody accepts it.
[[nodiscard]] int ConnectLoopback(int port);

} // namespace support
