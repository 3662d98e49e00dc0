/*
 * Prepares the shared record of the current call and supplies the option, environment, file, delay
 * and text helpers that work beside it. InitDoorSession resets the record, looks for the host's
 * home in the environment, and loads the configuration from there. It reads the environment and
 * files through the platform's Host object, so Host has to be filled in first. Failures on that
 * path do not come back to the caller: they are logged when an event log exists, noted with the
 * platform, and end the program with an exit code.
 */
#include "door/Session.h"

#include "console/Console.h"
#include "door/HostPaths.h"
#include "door/Input.h"
#include "platform/Platform.h"
#include "platform/ProgramExit.h"

#include <charconv>

namespace door {

DoorSession Session;

namespace {

using platform::Host;

// Finds lead followed by name at any position, so an option may also sit in the middle of an
// argument. The bound counts the lead character and the whole name, which keeps the comparison
// inside text: "/AB" with the name "AB" is tried at index 0 only.
bool Contains(std::string_view text, char lead, std::string_view name) {
    for (std::size_t i = 0; i + 1 + name.size() <= text.size(); ++i) {
        if (text[i] == lead && text.substr(i + 1, name.size()) == name) {
            return true;
        }
    }
    return false;
}

// The home keeps 79 characters, so a longer RA leads to files the sysop never named: the log
// says what was given and what is used.
void NoteCutHome(const std::string& ra) {
    // Both sides have passed through AddBackslash, so a backslash that was added or trailing
    // blanks that were dropped do not count as a cut.
    if (Host.Events != nullptr && AddBackslash(ra) != Session.HomeDir.View()) {
        Host.Events->Write("RA cut to " + std::to_string(Session.HomeDir.View().size()) +
                           " characters: given \"" + ra + "\", used \"" + Session.HomeDir.Str() +
                           "\"");
    }
}

// What to set when no home is named; a variable spelt in another case is never read, so it is
// named too.
std::string HomeVariableAdvice() {
    std::string advice = "RA is not set or empty: set RA (or ELEBBS) to the host's home directory, "
                         "the one that holds CONFIG.RA, e.g. RA=/srv/bbs";
    for (const auto& entry : Host.Environment.Entries) {
        // An entry without "=" is taken whole as the name, since substr then runs to the end.
        const std::string name = entry.substr(0, entry.find('='));
        if ((name != "RA" && UpperCase(name) == "RA") ||
            (name != "ELEBBS" && UpperCase(name) == "ELEBBS")) {
            advice += " (" + name + " is set, but only the upper-case name is read)";
            break;
        }
    }
    return advice;
}

} // namespace

void InitDoorSession() {
    // Fields not named below fall back to their defaults in the struct, so no cursor position,
    // pending move or saved screen survives from before.
    Session = DoorSession{};
    Session.StatusTick = 0;
    Session.ShellSwapMethods = 519;
    Session.CommPort = 0;
    Session.Foreground = 7;
    Session.Background = 0;
    Session.LocalSuppressed = 0;
    Session.StatusLineOn = 0;
    Session.ScreenLength = 0;
    Session.TimeLeft = 0;
    Session.TextOnly = 0;
    Session.Ansi = Session.Avatar = Session.Rip = Session.Iemsi = 0;
    Session.Config.fill(0);
    // These two replace the zeros assigned above: the session starts as text-only with 24 rows, of
    // which RestoreLocalScreen would redraw 23.
    Session.TextOnly = 1;
    Session.ScreenLength = 24;

    std::string ra = GetEnvValue("RA");
    if (ra.empty()) {
        // EleBBS, the host's Linux clone, names its home this way.
        ra = GetEnvValue("ELEBBS");
    }
    if (ra.empty()) {
        // EleBBS on Linux also takes its home in lower case, which the DOS lookup never finds.
        ra = platform::FindVariable(Host.Environment, "elebbs").value_or("").substr(0, 255);
    }
    Session.HomeDir = ra;
    // Blanks pass this test; only an unset or empty RA is refused.
    if (Session.HomeDir.Empty()) {
        FatalError(1, "! Please set RA-Environment-Variable", HomeVariableAdvice());
    }
    Session.HomeDir = AddBackslash(Session.HomeDir.View());
    NoteCutHome(ra);
    ReadWholeFile(Session.Config, Session.HomeDir.Str() + "config.ra",
                  "set RA to the host's home directory, the one that holds CONFIG.RA "
                  "(trevolan-hostfile create CONFIG.RA makes one)");
}

// Only the argument is upper-cased, so name must be passed in upper case to match. With several
// matching arguments the first one wins.
std::optional<std::size_t> OptionArgument(std::string_view name) {
    const auto& args = Host.Arguments;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string upper = UpperCase(args[i]);
        if (Contains(upper, '/', name) || Contains(upper, '-', name)) {
            return i;
        }
    }
    return std::nullopt;
}

std::string GetOption(std::string_view name) {
    const auto found = OptionArgument(name);
    if (!found) {
        return "-";
    }
    // The value is taken from the argument as typed, not from the upper-cased copy used for the
    // search, so its case is kept.
    const std::string& arg = Host.Arguments[*found];
    // The first two characters go, wherever the match was.
    std::string rest = arg.size() > 2 ? arg.substr(2) : std::string{};
    if (rest.empty()) {
        return "+";
    }
    // A "/" anywhere takes precedence over a "-". For the option "N", "/N2/X" gives "2", "/N2-3"
    // also gives "2", but "/N2-3/X" gives "2-3".
    auto cut = rest.find('/');
    if (cut == std::string::npos) {
        cut = rest.find('-');
    }
    if (cut != std::string::npos) {
        rest.erase(cut);
    }
    return rest;
}

std::string GetEnvValue(std::string_view name) {
    return platform::DosVariable(Host.Environment, name.substr(0, 31));
}

void FatalError(std::uint8_t code, std::string_view message, std::string_view detail) {
    const std::string told =
        std::string(message) + (detail.empty() ? "" : " - " + std::string(detail));
    if (Host.Events != nullptr) {
        Host.Events->Write("fatal error " + std::to_string(code) + ": " + told);
    }
    // Log and failure note come before the screen output and the tone, because EndProgram does not
    // return.
    platform::NoteFailure(code, told);
    console::SetTextAttribute(12);
    console::GoToXY(1, console::WhereY());
    console::WriteText(message);
    console::WriteText("\r\n");
    console::WriteText("Errorlevel " + NumberToText(code) + "\r\n");
    // A run that no screen shows and no caller follows has nobody to hear the tone: it ends at
    // once instead of a second later.
    if (!Host.FailureShownNowhere) {
        console::Tone(1000);
        // At about 15 ms a unit, 70 units make the tone last roughly 1050 ms.
        RetraceDelay(70);
        console::Silence();
    }
    platform::EndProgram(code);
}

bool FileExists(std::string_view path) {
    return !Host.Files->Search(path, platform::Attr::AnyEntry).empty();
}

void IoErrorExit(const platform::FileResult& result, std::string_view operation,
                 std::string_view path, std::size_t size) {
    // The host's own path is shown where one can be found, otherwise the path as the door spelt
    // it.
    const auto hostPath = Host.Files->HostPath(path);
    const std::string message =
        "I/O error " + std::to_string(result.Error) + " " + std::string(operation) + " " +
        (hostPath ? *hostPath : std::string(path)) + ": " + std::to_string(result.Transferred) +
        " of " + std::to_string(size) + " bytes";
    if (Host.Events != nullptr) {
        Host.Events->Write(message);
    }
    platform::NoteFailure(result.Error, message);
    platform::EndProgram(result.Error);
}

void ReadWholeFile(std::span<std::uint8_t> buffer, std::string_view path,
                   std::string_view whatToSet) {
    const auto result = Host.Files->ReadRecord(path, buffer);
    // A file that cannot be opened gets the on-screen message and exit code 1; a failure after
    // opening goes to IoErrorExit with its own error number. Both end the run, so a caller that
    // gets control back has a successful read.
    if (result.Failed == platform::FileResult::Stage::Open) {
        FatalError(1, "! ERROR ALLOCATING " + UpperCase(path),
                   WhyNotOpened(path) + (whatToSet.empty() ? "" : "; " + std::string(whatToSet)));
    }
    if (!result.Ok()) {
        IoErrorExit(result, "reading", path, buffer.size());
    }
}

void RetraceDelay(std::uint16_t units) {
    if (units == 0) {
        return;
    }
    SleepUntil(Now() + std::chrono::duration_cast<std::chrono::microseconds>(
                           Host.Options.DelayUnit * static_cast<int>(units)));
}

std::string TrimTrailingBlanks(std::string_view s) {
    while (!s.empty() && s.back() == ' ') {
        s.remove_suffix(1);
    }
    return std::string(s);
}

std::string AddBackslash(std::string_view path) {
    std::string result = TrimTrailingBlanks(path);
    // An empty path stays empty instead of turning into a lone backslash, which would mean the
    // root directory.
    if (!result.empty() && result.back() != '\\') {
        result.push_back('\\');
    }
    return result;
}

std::string UpperCase(std::string_view s) {
    std::string result(s);
    for (char& ch : result) {
        // Where char is signed, CP437 letters from 128 up are negative, and the cases below would
        // not match without this conversion. One byte replaces one byte, so positions and length
        // stay the same.
        const auto c = static_cast<unsigned char>(ch);
        unsigned char u = c;
        if (c >= 'a' && c <= 'z') {
            u = static_cast<unsigned char>(c - 'a' + 'A');
        } else {
            switch (c) {
            case 129: u = 154; break; // ü
            case 130: u = 144; break; // é
            case 132: u = 142; break; // ä
            case 135: u = 128; break; // ç
            case 145: u = 146; break; // æ
            case 148: u = 153; break; // ö
            case 164: u = 165; break; // ñ
            default: break;
            }
        }
        ch = static_cast<char>(u);
    }
    return result;
}

std::string RepeatChar(char c, std::uint8_t n) {
    return std::string(n, c);
}

std::string NumberToText(std::int32_t n) {
    return std::to_string(n);
}

std::uint16_t ParseNumber(std::string_view s) {
    while (!s.empty() && s.front() == ' ') {
        s.remove_prefix(1);
    }
    // from_chars accepts neither blanks nor "+", so they are removed here, in this order and with
    // one "+" at most: "+$1F" gives 31, while "$+1F" gives 0.
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
    }
    int base = 10;
    if (!s.empty() && s.front() == '$') {
        base = 16;
        s.remove_prefix(1);
    }
    if (s.empty()) {
        return 0;
    }
    std::uint32_t value = 0;
    const auto* end = s.data() + s.size();
    const auto [ptr, ec] = std::from_chars(s.data(), end, value, base);
    // Trailing characters make the whole text invalid, so "12x" gives 0, not 12. The 32-bit value
    // lets 70000 be parsed and then refused instead of wrapping to 4464. Callers cannot tell a
    // refused text from a real "0".
    if (ec != std::errc{} || ptr != end || value > 65535) {
        return 0;
    }
    return static_cast<std::uint16_t>(value);
}

bool BitIsSet(std::uint8_t value, int bit) {
    // The bit must be 0 to 7, counted from the lowest: bit 2 gives mask 4, which is set in 5 but
    // not in 3. From 8 to 31 the cast leaves a mask of 0, and the test holds for every value.
    const auto mask = static_cast<std::uint8_t>(1U << bit);
    return (value & mask) == mask;
}

} // namespace door
