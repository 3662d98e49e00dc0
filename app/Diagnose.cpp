/*
 * Works out what a run of the door with the given settings would do and writes it as a text report
 * with a verdict and an exit code. The first half looks at the link, the drives, the host's files
 * and the drop file through the settings, the environment and the file view alone. The second half
 * runs the real StartUp() against quiet substitutes for the host, then judges the Session and
 * Control that it filled, so those checks have to come after it. The helpers share one Report:
 * facts go straight into its text in order, while problems are gathered and printed at the end.
 */
#include "app/Diagnose.h"

#include "app/ControlFile.h"
#include "app/Settings.h"
#include "app/StartUp.h"
#include "base/Cp437.h"
#include "console/Console.h"
#include "door/DropFiles.h"
#include "door/HostPaths.h"
#include "door/HostRecords.h"
#include "door/HotKeys.h"
#include "door/Session.h"
#include "platform/Platform.h"
#include "platform/ProgramExit.h"

#include <algorithm>
#include <array>
#include <optional>

namespace app {

namespace {

using base::Get;
using door::Session;

// Keeps the start-up's own account of a stop: its fatal message or I/O error.
class CaptureLog final : public platform::Log {
public:
    void Write(std::string_view line) override { Lines.emplace_back(line); }
    // Kept in the order written. DiagnoseStartUp looks through them for the line that tells why a
    // start-up stopped.
    std::vector<std::string> Lines;
};

// Stands in for the caller's link: answers as the real one would, and sends and hears nothing.
class QuietLink final : public platform::LinkDriver {
public:
    // Takes DiagnoseLink's result, so Init() succeeds for a run with a caller link and fails for a
    // local one, and start-up takes the matching path without a byte being sent.
    explicit QuietLink(bool driverAnswers) : answers(driverAnswers) {}
    [[nodiscard]] bool Init() override { return answers; }
    void SetLine(std::uint8_t) override {}
    void Transmit(std::span<const std::uint8_t>) override {}
    void Flush() override {}
    [[nodiscard]] platform::LineStatus Status() override { return {false, true}; }
    [[nodiscard]] std::uint8_t Receive() override { return 0; }
    void DropDtr() override {}

private:
    bool answers;
};

// CP437 text as the sysop's terminal shows it, control bytes made visible as "?".
std::string Shown(std::string_view cp437) {
    // The input has to be CP437. Text that has been through here is UTF-8 already, and a second
    // pass would convert each byte of its longer characters once more: byte 0x82 comes out as "é",
    // but that "é" put in again comes out as two other characters.
    std::string out;
    for (const char ch : cp437) {
        const auto c = static_cast<std::uint8_t>(ch);
        if (c < 32 || c == 127) {
            out.push_back('?');
        } else {
            base::AppendUtf8(out, c);
        }
    }
    return out;
}

// The quotes make an empty name visible as "" in a message. Quotes inside the text are not
// escaped, so the result is for reading, not for parsing.
std::string Quoted(std::string_view cp437) {
    std::string quoted(1, '"');
    quoted += Shown(cp437);
    quoted += '"';
    return quoted;
}

// Gathers the report in two streams: out grows line by line as the checks run, and problems waits
// until Diagnose prints it after the facts. A check therefore can raise a problem in the middle of
// its work without breaking up the lines it is writing.
class Report {
public:
    explicit Report(platform::FileView& f) : files(f) {}

    void Line(const std::string& text) { out += text + "\n"; }
    void Detail(const std::string& text) { out += "  " + text + "\n"; }
    void Problem(const std::string& text) { problems.push_back(text); }
    // A problem that also turns the verdict. Nothing sets stops back to false, so one call decides
    // it whatever the later checks find.
    void Stop(const std::string& text) {
        Problem(text);
        stops = true;
    }

    // "C:\RA\CONFIG.RA (/srv/ra/config.ra)", or the DOS path and why it leads nowhere.
    std::string Where(std::string_view dosPath) {
        // A path that cannot be resolved is answered here, so RealPath is asked just about paths
        // that lead somewhere. The result is already in the terminal's form and must not go
        // through Shown again.
        const auto host = files.HostPath(dosPath);
        if (!host) {
            return Shown(dosPath) + " (leads nowhere: an unmapped drive or a missing directory)";
        }
        const std::string real = door::RealPath(files, dosPath);
        return Shown(dosPath) + (real == dosPath ? "" : " (" + Shown(real) + ")");
    }

    // The entry the path names, if any.
    std::optional<platform::DirEntry> Find(std::string_view dosPath) {
        // The search accepts entries of other kinds than regular files, so a hit does not prove
        // that there is a file to read. DiagnoseScreens checks the attributes itself for that
        // reason. When several entries match, the first one is taken.
        auto entries = files.Search(dosPath, platform::Attr::AnyEntry);
        if (entries.empty()) {
            return std::nullopt;
        }
        return entries.front();
    }

    // Held by reference: the file view has to outlive the report. Diagnose hands the same view to
    // the simulated start-up, so both see the same files.
    platform::FileView& files;
    std::string out;
    std::vector<std::string> problems;
    bool stops = false;
};

std::string LinkHandling(const platform::LinkSetting& link) {
    using platform::LinkKind;
    // The two kinds with an option have opposite defaults: a Door32 link is telnet unless Raw is
    // set, a Tcp link is raw unless Telnet is set. Stdio, Fd and Serial end in the default case.
    switch (link.Kind) {
    case LinkKind::Telnet:
    case LinkKind::Listen: return "telnet handling";
    case LinkKind::Door32: return link.Raw ? "raw bytes (+raw)" : "telnet handling for a socket";
    case LinkKind::Tcp: return link.Telnet ? "telnet handling" : "raw bytes";
    case LinkKind::None: return "no caller";
    default: return "raw bytes, no telnet handling";
    }
}

// Tells the state of one descriptor and stops the verdict when it cannot be used. The probe's own
// words in what serve both the detail line and the problem.
void ProbeDescriptor(Report& r, const LinkProbe& probe, int fd, const std::string& role) {
    std::string what;
    // A probe that was not supplied counts as unusable, and what then stays empty.
    const bool usable = probe.Descriptor && probe.Descriptor(fd, what);
    r.Detail(role + " (descriptor " + std::to_string(fd) + "): " + what);
    if (!usable) {
        r.Stop("the link's descriptor " + std::to_string(fd) + " is " + what);
    }
}

// True when a driver would answer on the link.
bool DiagnoseLink(Report& r, const platform::Settings& options,
                  const platform::EnvironmentBlock& env, const LinkProbe& probe) {
    using platform::LinkKind;
    // Begins with the link from the settings. A drop file may replace this copy below, but just
    // when no --link was given; the settings themselves stay as they are for the simulated
    // start-up.
    platform::LinkSetting link = options.Link;
    std::string from = options.LinkGiven ? "" : " (the default)";
    if (!options.LinkGiven) {
        // Shared by the lambda and the message further down: when open refuses a descriptor, its
        // reason stays in what, and the else branch can say why the drop file's link was not
        // taken.
        std::string what;
        const auto open = [&](int fd) { return probe.Descriptor && probe.Descriptor(fd, what); };
        const std::string bbsDev = door::BbsDevPath(options, env);
        // DropFileLink tries the descriptor through open before it offers a link. When it offers
        // none, the drop file is read again to see whether it did name a descriptor for comm type
        // 2. If so, the sysop is told why the default link stays, as a problem and not as a stop.
        if (auto door32 = door::DropFileLink(r.files, options.DropFile, bbsDev, open)) {
            link = *door32;
            from = link.Kind == LinkKind::Door32 ? " (from DOOR32.SYS, as no --link is given)"
                                                 : " (from BBSDEV.DRP, as no --link is given)";
        } else if (const auto drop = door::ReadDropFiles(r.files, options.DropFile, bbsDev).Used;
                   drop && drop->CommType == 2 && drop->CommHandle &&
                   (drop->Kind == door::DropFileKind::Door32 ||
                    drop->Kind == door::DropFileKind::BbsDev)) {
            const bool door32File = drop->Kind == door::DropFileKind::Door32;
            r.Problem(Shown(drop->Path) + (door32File ? " line 2" : " line 3") +
                      " names descriptor " + std::to_string(*drop->CommHandle) + ", which is " +
                      what + ": the link stays " + link.Text +
                      " (give --link if the host hands the "
                      "caller over another way)");
        }
    }
    r.Line("link: " + Shown(link.Text) + from + ", " + LinkHandling(link));
    // The result says whether there is a caller link at all, not whether it works. A failed probe
    // records a stop and still ends in true, so the simulated start-up goes on as it would with a
    // caller; the two local cases return false.
    switch (link.Kind) {
    case LinkKind::Stdio:
        // Input and output are separate descriptors here and one may be closed without the other,
        // so each is probed and can raise its own stop.
        ProbeDescriptor(r, probe, 0, "caller's input");
        ProbeDescriptor(r, probe, 1, "caller's output");
        break;
    case LinkKind::Fd:
    case LinkKind::Telnet: ProbeDescriptor(r, probe, link.Descriptor, "caller"); break;
    case LinkKind::Door32: {
        const auto details = door::ReadDropFile(r.files, link.Path);
        if (!details || details->Kind != door::DropFileKind::Door32) {
            r.Stop("the door32: link names " + Shown(link.Path) + ", which is no DOOR32.SYS");
            break;
        }
        // Comm type 0 is local and needs no handle, while other types need both values. Type 0
        // without a handle passes on to the local case, type 2 without a handle stops, and so does
        // a file without a type.
        if (!details->CommType || (details->CommType != 0 && !details->CommHandle)) {
            r.Stop(Shown(link.Path) + " names no link kind and descriptor on lines 1 and 2");
        } else if (details->CommType == 0) {
            r.Detail("DOOR32.SYS says local: a run without a caller link");
            return false;
        } else {
            ProbeDescriptor(r, probe, *details->CommHandle,
                            details->CommType == 1 ? "serial line" : "telnet socket");
        }
        break;
    }
    case LinkKind::Serial: {
        std::string what;
        const bool usable = probe.Device && probe.Device(link.Path, what);
        r.Detail("device " + Shown(link.Path) + ": " + what);
        if (!usable) {
            r.Stop("the serial device " + Shown(link.Path) + " is " + what);
        }
        break;
    }
    case LinkKind::Listen:
        // Neither this link nor the Tcp one is tried: the report names the address and port, and
        // opens no connection.
        r.Detail("waits for one caller on " + link.Address + ":" + std::to_string(link.Port));
        break;
    case LinkKind::Tcp:
        r.Detail("connects to " + link.Address + ":" + std::to_string(link.Port));
        break;
    case LinkKind::None: r.Detail("a local run: the caller sees nothing"); return false;
    }
    return true;
}

// Lists what the drop file really supplied, leaving out absent fields so that a gap can be seen. A
// file with comm type 2, handle 5 and nothing more gives "comm type 2, handle 5"; one with no
// known field gives "nothing".
std::string FieldsRead(const door::DropFileDetails& d) {
    std::string s;
    const auto add = [&s](const std::string& text) { s += (s.empty() ? "" : ", ") + text; };
    if (d.CommType) {
        add("comm type " + std::to_string(*d.CommType));
    }
    if (d.CommHandle) {
        add("handle " + std::to_string(*d.CommHandle));
    }
    if (d.Speed) {
        add("speed " + std::to_string(*d.Speed));
    }
    if (!d.Name.empty()) {
        add("name " + Quoted(d.Name));
    }
    if (!d.Handle.empty()) {
        add("alias " + Quoted(d.Handle));
    }
    if (!d.Location.empty()) {
        add("location " + Quoted(d.Location));
    }
    if (d.Security) {
        add("security " + std::to_string(*d.Security));
    }
    if (d.MinutesLeft) {
        add("minutes left " + std::to_string(*d.MinutesLeft));
    }
    if (d.ScreenLength) {
        add("screen length " + std::to_string(*d.ScreenLength));
    }
    // The graphics are told just when the Ansi field was read. The richest kind wins, RIP before
    // AVATAR before ANSI, and an absent Rip or Avatar counts as no.
    if (d.Ansi) {
        add(d.Rip.value_or(false)      ? "RIP"
            : d.Avatar.value_or(false) ? "AVATAR"
            : *d.Ansi                  ? "ANSI"
                                       : "no graphics");
    }
    return s.empty() ? "nothing" : s;
}

// Finds the host's files using the settings, the environment and the file view, as no Session
// exists yet at this point. It mostly reports places; whether a finding ends the run is left to
// the simulated start-up.
void DiagnoseHostFiles(Report& r, const platform::Settings& options,
                       const platform::EnvironmentBlock& env) {
    // The first variable with a value wins: RA, then ELEBBS, then the lower-case elebbs, which
    // takes a different lookup. homeFrom follows along so that the messages can name the variable
    // the path came from.
    std::string home = platform::DosVariable(env, "RA");
    std::string homeFrom = "RA";
    if (home.empty()) {
        home = platform::DosVariable(env, "ELEBBS");
        homeFrom = "ELEBBS";
    }
    if (home.empty()) {
        home = platform::FindVariable(env, "elebbs").value_or("");
        homeFrom = "elebbs";
    }
    if (home.empty()) {
        r.Line("host home: neither RA nor ELEBBS is set");
    } else {
        // The home is cut to 79 characters before the backslash is added, and homeDir below is
        // built the same way, so both lookups use the same directory.
        const std::string dir = door::AddBackslash(home.substr(0, 79));
        r.Line("host home (" + homeFrom + "): " + r.Where(dir.empty() ? "." : dir));
        const std::string config = dir + "config.ra";
        const auto entry = r.Find(config);
        if (!entry) {
            r.Line("CONFIG.RA: not found at " + r.Where(config));
        } else {
            r.Line("CONFIG.RA: " + r.Where(dir + entry->Name) + ", " + std::to_string(entry->Size) +
                   " bytes");
        }
    }

    const std::string homeDir = home.empty() ? "" : door::AddBackslash(home.substr(0, 79));
    // Where a run looks, in its order: the control file in the current directory first, the
    // modem settings in the home first.
    for (const auto& [file, places] :
         {std::pair<const char*, std::vector<std::string>>{"TREVLN!.CTL", {"", homeDir}},
          {"MODEM.RA", {homeDir, ""}}}) {
        std::string found;
        // The first place that has the file wins, because found is filled just once. With the file
        // in both places, TREVLN!.CTL is reported from the current directory and MODEM.RA from the
        // home.
        for (const auto& dir : places) {
            if (const auto entry = r.Find(dir + file); entry && found.empty()) {
                found = r.Where(dir + entry->Name);
            }
        }
        std::string lookedIn;
        for (const auto& dir : places) {
            lookedIn += (lookedIn.empty() ? "" : " nor in ") + r.Where(dir.empty() ? "." : dir) +
                        (dir.empty() ? " (the current directory)" : " (" + homeFrom + ")");
        }
        r.Line(std::string(file) + ": " + (found.empty() ? "not found in " + lookedIn : found));
        // The string_view makes this a comparison of the text; two char pointers would compare
        // addresses. A control file that is not found gets no problem here, just its line.
        if (found.empty() && std::string_view(file) == "MODEM.RA") {
            r.Problem("no MODEM.RA: every start shows \"! MODEM.RA NOT FOUND\" with a beep and "
                      "waits for it; make one with trevolan-hostfile create MODEM.RA comport=1 "
                      "speed=38400");
        }
    }

    const auto exitInfo = r.Find("exitinfo.bbs");
    if (!exitInfo) {
        r.Line("EXITINFO.BBS: not found in the current directory");
    } else {
        r.Line("EXITINFO.BBS: " + r.Where(exitInfo->Name) + ", " + std::to_string(exitInfo->Size) +
               " bytes");
        // A larger file passes, since the door reads a fixed number of bytes. This adds a problem
        // but no stop: the verdict turns when the simulated start-up itself ends on the file.
        if (exitInfo->Size < door::ExitInfoSize) {
            r.Problem("EXITINFO.BBS is " + std::to_string(exitInfo->Size) +
                      " bytes, shorter than the " + std::to_string(door::ExitInfoSize) +
                      " the door reads: an older host writes it so, and the run ends with exit "
                      "code 100. Have the host write DOOR32.SYS instead, and no EXITINFO.BBS.");
        }
    }

    const auto reading = door::ReadDropFiles(r.files, door::DropFileSetting(options),
                                             door::BbsDevPath(options, env));
    // Files that were tried and rejected come before the one in use, with the lines that ruled
    // them out, so that the sysop can see why a later file was taken.
    for (const auto& passed : reading.PassedOver) {
        r.Line("drop file: " + r.Where(passed.Path) + ", BBSDEV.DRP, not used");
        for (const auto& problem : passed.Problems) {
            r.Problem(Shown(passed.Path) + " line " + std::to_string(problem.Line) + ": " +
                      problem.What + ": the next drop file is tried");
        }
    }
    const auto& drop = reading.Used;
    if (!drop) {
        if (options.DropFile.empty()) {
            r.Line("drop file: none in the current directory");
        } else {
            r.Line("drop file: none at " + r.Where(options.DropFile) + " (--dropfile)");
            // A wrong --dropfile matters just when EXITINFO.BBS is absent too, because that file
            // takes precedence over a drop file.
            if (!exitInfo) {
                r.Problem("--dropfile names no drop file: the caller would be \"Sysop\", local");
            }
        }
        return;
    }
    r.Line("drop file: " + r.Where(drop->Path) + ", " +
           std::string(door::DropFileKindName(drop->Kind)) + ", " + std::to_string(drop->Lines) +
           " lines" + (exitInfo ? " (not used: EXITINFO.BBS is there)" : ""));
    r.Detail("read: " + FieldsRead(*drop));
    // These are details and not problems, because the file was accepted in spite of them.
    for (const auto& problem : drop->Problems) {
        r.Detail("line " + std::to_string(problem.Line) + ": " + problem.What);
    }
}

// Raises a problem when a DOS path starts with a drive letter that no --drive maps. Paths without
// a drive, empty ones included, need no mapping and pass silently.
void NoteDrive(Report& r, const platform::Settings& options, std::string_view path,
               const std::string& where) {
    if (path.size() < 2 || path[1] != ':') {
        return;
    }
    // Clearing bit 0x20 turns a lower-case ASCII letter into upper case: "c" (0x63) becomes "C"
    // (0x43). Other characters land outside A to Z and are dropped by the next test: "1" (0x31)
    // becomes 0x11. The mapping's letter is compared as it stands, so it has to be upper case.
    const char letter = static_cast<char>(path[0] & ~0x20);
    if (letter < 'A' || letter > 'Z') {
        return;
    }
    const bool mapped = std::any_of(options.Drives.begin(), options.Drives.end(),
                                    [letter](const auto& d) { return d.Letter == letter; });
    if (!mapped) {
        r.Problem(std::string(1, letter) + ": in " + where + " (" + Shown(path) +
                  ") has no mapping: add --drive=" + std::string(1, letter) + ":DIR");
    }
}

// The variants of the screen that exist, each as the file display names it.
std::vector<std::string> ExistingVariants(Report& r, std::string name) {
    // The extension in the name does not choose the file: it is cut, and the four known ones are
    // tried in turn. "MAIN.ANS" and "MAIN" both become "MAIN.", then "MAIN.ASC", "MAIN.ANS" and so
    // on. The name is passed by value, so the caller's text is untouched.
    if (const auto dot = name.find('.'); dot != std::string::npos) {
        name.erase(dot, 4);
        name.insert(dot, ".");
    } else {
        name += ".";
    }
    std::vector<std::string> found;
    for (const char* ext : {"ASC", "ANS", "AVT", "RIP"}) {
        if (r.Find(name + ext)) {
            found.push_back(name + ext);
        }
    }
    return found;
}

// True when some variant of the screen exists, as the file display looks for them.
bool ScreenExists(Report& r, std::string name) {
    return !ExistingVariants(r, std::move(name)).empty();
}

// Sorts out menu actions that are not screen files: those starting with "*" or "@", and those with
// ".MNU" anywhere in them, in either case. Empty text is tested first because front() may not be
// called on it.
[[nodiscard]] bool NamesAScreen(std::string_view action) {
    if (action.empty() || action.front() == '*' || action.front() == '@') {
        return false;
    }
    return door::UpperCase(action).find(".MNU") == std::string::npos;
}

// Checks the screens named by the control file, so it needs the Control that start-up has filled.
// Findings here are problems, not stops. A screen named by two lines is checked and reported
// twice.
void DiagnoseScreens(Report& r, const platform::Settings& options) {
    struct Named {
        std::string_view Name;
        const char* Where;
    };
    // Name is a view and not a copy, so Control must not change while this list is in use.
    std::vector<Named> screens = {{Control.MainBackground.View(), "MainBackground="},
                                  {Control.SubBackground.View(), "SubBackground="},
                                  {Control.AdvertsBackground.View(), "AdvertsBackground="}};
    const std::pair<const MenuTable*, const char*> tables[] = {
        {&Control.MainTable, "a MAIN= line"},
        {&Control.InfosTable, "a SUB= line"},
        {&Control.AdvertsTable, "a BBS= line"}};
    for (const auto& [table, where] : tables) {
        // The second bound keeps the loop inside the array even if Count were larger than the
        // table.
        for (std::size_t i = 0; i < table->Count && i < table->Entries.size(); ++i) {
            screens.push_back({table->Entries[i].Action.View(), where});
        }
    }
    for (const auto& s : screens) {
        if (s.Name.empty() || !NamesAScreen(s.Name)) {
            continue;
        }
        NoteDrive(r, options, s.Name, std::string("the control file's ") + s.Where);
        if (!ScreenExists(r, std::string(s.Name))) {
            r.Problem("the screen " + Quoted(s.Name) + " named by " + s.Where +
                      " has no .ASC, .ANS, .AVT or .RIP file");
            continue;
        }
        for (const std::string& variant : ExistingVariants(r, std::string(s.Name))) {
            // The Archive attribute serves as the mark of a regular file. An entry without it is
            // reported by its kind, and its content is not read.
            if (const auto entry = r.Find(variant);
                entry && (entry->Attributes & platform::Attr::Archive) == 0) {
                const std::string kind = r.files.NonFileKind(variant);
                r.Problem(
                    "the screen " + r.Where(variant) + " is " +
                    (kind.empty() ? "not a regular file" : platform::EscapeOutsideText(kind)) +
                    ": the door passes it over as if it were not there");
                continue;
            }
            std::vector<std::uint8_t> bytes;
            // A screen that cannot be read is passed over without a word. One in plain ASCII
            // raises nothing either, since the test wants bytes above 127.
            if (r.files.ReadAll(variant, bytes).Ok() &&
                LooksLikeUtf8(std::string(bytes.begin(), bytes.end()))) {
                r.Problem("the screen " + r.Where(variant) +
                          " is written in UTF-8, which the door sends as CP437: convert it with "
                          "iconv -f UTF-8 -t CP437");
            }
        }
    }
}

// Checks that a lockout could be saved, which takes a USERS.BBS holding the caller's record. It
// reads the Session that start-up filled.
void DiagnoseUserFile(Report& r) {
    const std::string name = Get(Session.User, door::UserField::Name);
    if (Session.ExitInfoMissing != 0) {
        return; // without EXITINFO.BBS a lockout writes no record, whoever the drop file names
    }
    // The file name is joined to the configured path as it stands, with no backslash added in
    // between.
    const std::string path = Get(Session.Config, door::ConfigField::UserBasePath) + "USERS.BBS";
    std::vector<std::uint8_t> users;
    if (!r.Find(path) || !r.files.ReadAll(path, users).Ok()) {
        r.Problem("USERS.BBS is not at " + r.Where(path) +
                  " (CONFIG.RA's user base): a lockout could not be saved");
        return;
    }
    const std::string wanted = door::UpperCase(name);
    // Steps through whole records. Bytes left at the end that do not fill one are ignored: a file
    // of two and a half records is searched in records 0 and 1.
    for (std::size_t at = 0; at + door::UserRecordSize <= users.size();
         at += door::UserRecordSize) {
        door::UserRecord record{};
        std::copy_n(users.begin() + static_cast<std::ptrdiff_t>(at), door::UserRecordSize,
                    record.begin());
        if (door::UpperCase(Get(record, door::UserField::Name)) == wanted) {
            // Records are counted from 0, so a caller found in the third one is reported as record
            // 2.
            r.Line("USERS.BBS: " + r.Where(path) + ", the caller is record " +
                   std::to_string(at / door::UserRecordSize));
            return;
        }
    }
    r.Problem("USERS.BBS at " + r.Where(path) + " holds no record of " + Quoted(name) +
              ": a lockout could not be saved");
}

// Several flags may be set at once; the richest terminal is named, in the order RIP, AVATAR, ANSI.
std::string TerminalKind() {
    if (Session.Rip != 0) {
        return "RIP";
    }
    if (Session.Avatar != 0) {
        return "AVATAR";
    }
    return Session.Ansi != 0 ? "ANSI" : "text only";
}

// The checks the run modes make before anything is shown.
std::optional<std::string> RunModeStop() {
    // Looks just at the table that the chosen mode opens with. An empty list of BBS= lines stops
    // an adverts-only run but not the full menu, which needs MAIN= entries.
    switch (ChooseRunMode()) {
    case RunMode::AdvertsOnly:
        if (Control.AdvertsTable.Count == 0) {
            return "NO ADVERTS TO SHOW! CHECK THE BBS= LINES IN THE CTL-FILE!";
        }
        break;
    case RunMode::BulletinsOnly:
        if (Control.InfosTable.Count == 0) {
            return "NO INFOS/BULLETINS TO SHOW! CHECK THE SUB= LINES IN THE CTL-FILE!";
        }
        break;
    case RunMode::FullMenu:
        if (Control.MainTable.Count == 0) {
            return "NO MAIN MENU DEFINED! CHECK THE MAIN= LINES IN THE CTL-FILE!";
        }
        break;
    }
    return std::nullopt;
}

// What the reading of the control file passed over or could not read, as a run logs it.
void DiagnoseControlLines(Report& r) {
    // The path is empty when no control file was read, and then there are no notes to tell.
    if (ControlNotes.Path.empty()) {
        return;
    }
    const std::string where = r.Where(ControlNotes.Path);
    for (const auto& notice : ControlNotes.Reading.Notices) {
        r.Problem("control file " + where + ": " + Shown(notice));
    }
    for (const auto& passed : ControlNotes.Reading.Passed) {
        r.Problem("control file " + where + ": " + Shown(DescribePassedLine(passed)));
    }
    // The reading keeps the first 20 passed lines and counts the rest: with 25 of them, 20 are
    // listed above and this line reports 5 more.
    if (ControlNotes.Reading.PassedLeftOut != 0) {
        r.Problem("control file " + where + ": " +
                  std::to_string(ControlNotes.Reading.PassedLeftOut) +
                  " more lines passed over (is it a control file at all?)");
    }
    if (ControlNotes.Reading.Finished) {
        r.Line("control file: the reading ends at line " +
               std::to_string(ControlNotes.Reading.LineNumber) + ", the " +
               std::to_string(LastAdvert) + "th BBS= entry");
    }
}

// IgnoredArguments and ChooseRunMode take no parameters, so the command line reaches them through
// shared state, which Diagnose has to set up before this call.
void DiagnoseArguments(Report& r) {
    const auto ignored = IgnoredArguments();
    std::string text;
    for (const auto& arg : ignored) {
        text += (text.empty() ? "" : ", ") + arg;
    }
    const char* mode = "full menu";
    switch (ChooseRunMode()) {
    case RunMode::AdvertsOnly: mode = "adverts only (/A)"; break;
    case RunMode::BulletinsOnly: mode = "infos and bulletins only (/B)"; break;
    case RunMode::FullMenu: break;
    }
    r.Line(std::string("run mode: ") + mode +
           (text.empty() ? "" : "; arguments ignored (and logged): " + text));
}

void DiagnoseStartUp(Report& r, const platform::Settings& options, const LinkProbe& probe,
                     const CaptureLog& log) {
    DiagnoseArguments(r);
    // Stays -1 when StartUp returns normally. Start-up ends the program by throwing ProgramExit,
    // which is caught here so that the report can go on; an exit with code 0 counts as a stop as
    // well.
    int code = -1;
    try {
        StartUp();
    } catch (const platform::ProgramExit& exit) {
        code = exit.Code;
    }
    // Comes before the test of the exit code, so that troubles in the control file are told even
    // when start-up stopped, perhaps because of them.
    DiagnoseControlLines(r);
    if (code >= 0) {
        std::string why = "exit code " + std::to_string(code);
        // The last logged line that starts with one of the two prefixes gives the reason. If there
        // is none, the exit code stands alone.
        for (const auto& line : log.Lines) {
            if (line.rfind("fatal error", 0) == 0 || line.rfind("I/O error", 0) == 0) {
                why = Shown(line) + ", exit code " + std::to_string(code);
            }
        }
        r.Stop("start-up stops: " + why);
        // The checks below read Session and Control, which a start-up that stopped may have left
        // partly filled.
        return;
    }
    const std::string name = Get(Session.User, door::UserField::Name);
    const std::string handle = Get(Session.User, door::UserField::Handle);
    r.Line("caller: " + Quoted(name) + (handle.empty() ? "" : " alias " + Quoted(handle)) +
           " from " + Quoted(Get(Session.User, door::UserField::Location)) + ", " +
           (Session.Baud == 0 ? std::string("local (speed 0)")
                              : "on line at " + std::to_string(Session.Baud)) +
           ", " + TerminalKind() + ", security " +
           std::to_string(Get(Session.User, door::UserField::Security)) + ", " +
           std::to_string(Session.TimeLeft) + (Session.TimeLeft == 1 ? " minute" : " minutes") +
           " left");
    // The local screen is asked about just in a run without a remote caller, and just when such a
    // probe was supplied. An empty answer means that the screen will do.
    if (const std::string stop =
            Session.RemoteActive == 0 && probe.LocalScreen ? probe.LocalScreen() : "";
        !stop.empty()) {
        r.Stop("the run stops: " + Shown(stop));
    }
    r.Line("screen: the caller's " + std::to_string(Session.ScreenLength) +
           " lines, the local screen " + std::to_string(console::DisplayRows()) + " rows");
    r.Line(std::string("write-back: ") +
           (Session.ExitInfoMissing != 0 ? "none (EXITINFO.BBS is missing)"
                                         : "EXITINFO.BBS when the caller leaves to a host menu"));
    // These two paths come from the configuration that start-up loaded, so they cannot be checked
    // earlier along with RA and --dropfile.
    NoteDrive(r, options, Get(Session.Config, door::ConfigField::TextFilesPath),
              "CONFIG.RA's text files path");
    NoteDrive(r, options, Get(Session.Config, door::ConfigField::UserBasePath),
              "CONFIG.RA's user base path");
    // A stop here does not end the checks: the screens and the user file are still looked at, so
    // one report can show several things to mend.
    if (const auto stop = RunModeStop()) {
        r.Stop("the run stops: " + *stop);
    } else {
        r.Line("control file: sound");
    }
    DiagnoseScreens(r, options);
    DiagnoseUserFile(r);
    if (!Get(Session.User, door::UserField::Name).empty()) {
        if (const std::string lockout = door::LockoutScreenProblem(); !lockout.empty()) {
            r.Problem("a lockout (Alt-L): " + lockout);
        }
    }
}

} // namespace

// Returns the report with code 1 when a check called Stop, otherwise 0. It takes over the global
// platform::Host and the door's state for the simulated start-up and leaves both reset, so it must
// not be called while a session is running.
Diagnosis Diagnose(const platform::Settings& options, const platform::EnvironmentBlock& environment,
                   const std::vector<std::string>& arguments, platform::FileView& files,
                   const LinkProbe& probe) {
    Report r(files);
    r.Line(std::string(platform::VersionText) + " --diagnose");
    // Done before the host is replaced; the answer is kept for the QuietLink below.
    const bool linkAnswers = DiagnoseLink(r, options, environment, probe);
    r.Line(std::string("charset: ") +
           (options.CallerCharset == platform::Charset::Utf8 ? "utf8" : "cp437"));
    std::string drives;
    for (const auto& d : options.Drives) {
        drives += std::string(drives.empty() ? "" : ", ") + d.Letter + ": " + Shown(d.Directory);
    }
    r.Line("drives: " + (drives.empty() ? std::string("none mapped") : drives));
    NoteDrive(r, options, platform::DosVariable(environment, "RA"), "RA");
    NoteDrive(r, options, options.DropFile, "--dropfile");
    DiagnoseHostFiles(r, options, environment);

    // Clears the door's state first, so that start-up begins as a fresh run would.
    ResetAllState();
    platform::VirtualClock clock;
    QuietLink link(linkAnswers);
    platform::NoFrontend headless;
    CaptureLog log;
    // Begins with an empty host, so that nothing set earlier carries over. The pointers filled in
    // below lead to local objects of this function and hold just until it returns.
    platform::Host = platform::Platform{};
    platform::Host.Time = &clock;
    platform::Host.Files = &files;
    platform::Host.Link = &link;
    platform::Host.Local = &headless;
    platform::Host.Events = &log;
    platform::Host.Environment = environment;
    platform::Host.Arguments = arguments;
    platform::Host.Options = options;
    DiagnoseStartUp(r, options, probe, log);
    // The state is reset while the host still has its objects. After that the host is emptied, as
    // its pointers would otherwise outlive the clock, link, frontend and log they lead to.
    ResetAllState();
    platform::Host = platform::Platform{};

    if (r.problems.empty()) {
        r.Line("problems: none seen");
    }
    for (const auto& p : r.problems) {
        r.Line("problem: " + p);
    }
    // Problems alone do not turn the verdict: a report with three problems and no stop still says
    // that the door would run, and returns 0.
    r.Line(r.stops ? "verdict: the door would stop" : "verdict: the door would run");
    return {r.out, r.stops ? 1 : 0};
}

} // namespace app
