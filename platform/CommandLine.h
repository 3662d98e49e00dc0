// The program's own "--" settings, taken out of the command line before the door sees it.
#pragma once

#include "platform/Environment.h"

#include <chrono>
#include <span>
#include <string>
#include <vector>

namespace platform {

enum class LinkKind { Stdio, Fd, Telnet, Listen, Serial, Door32, Tcp, None };

struct LinkSetting {
    LinkKind Kind = LinkKind::Stdio;
    int Descriptor = -1;        // fd:N, telnet:N
    std::string Address;        // listen: bind address, tcp: host
    int Port = 0;               // listen:, tcp:
    std::string Path;           // serial: device, door32: drop file
    bool Raw = false;           // door32:...+raw
    bool Telnet = false;        // tcp:...+telnet
    std::string Text = "stdio"; // as given, for the log
};

enum class LocalKind { Auto, Tty, TtyPath, None };

struct LocalSetting {
    LocalKind Kind = LocalKind::Auto;
    std::string Path; // tty:PATH
};

struct DriveMapping {
    char Letter = 'C'; // upper case
    std::string Directory;
};

// How the caller's terminal takes bytes 128-255: as CP437 itself, or as UTF-8.
enum class Charset { Cp437, Utf8 };

struct Settings {
    LinkSetting Link;
    bool LinkGiven = false; // by the command line or the environment, not the default
    LocalSetting Local;
    std::string ScreenDump;
    std::chrono::milliseconds DelayUnit{15};
    std::vector<DriveMapping> Drives;
    int IdleLimitMinutes = 10;
    std::string LogFile;
    std::string SysopSocket;
    std::string Monitor;
    std::string DropFile; // a drop file, or the directory to look for one in
    Charset CallerCharset = Charset::Cp437;
    bool CharsetGiven = false; // by the command line or the environment, not a drop file
    bool Diagnose = false;
    bool Help = false;
    bool Version = false;
};

struct ParsedCommandLine {
    Settings Options;
    // What remains for the door's own option lookup, in order.
    std::vector<std::string> DoorArguments;
    // One line for standard error when a setting is bad; empty when all is well.
    std::string Error;
};

// Every setting is checked here, also those of drivers that are opened later; the command line
// wins over the environment.
[[nodiscard]] ParsedCommandLine ParseCommandLine(std::span<const std::string> args,
                                                 const EnvironmentBlock& env);

[[nodiscard]] std::string UsageText();
inline constexpr const char* VersionText = "trevolan 0.1.0";

} // namespace platform
