// trevolan-hostfile: makes CONFIG.RA, MODEM.RA, EXITINFO.BBS and USERS.BBS from named fields and
// dumps them, for hosts that write no such files and for setting up a test node.
#include "platform/posix/PosixFileView.h"
#include "tools/hostfile/HostFiles.h"

#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr const char* UsageText =
    "usage: trevolan-hostfile create FILE [KIND] NAME=VALUE... [+ NAME=VALUE...]\n"
    "       trevolan-hostfile dump FILE [KIND]\n"
    "       trevolan-hostfile fields KIND\n"
    "KIND is exitinfo, users, config or modem; it follows from the file name\n"
    "(EXITINFO.BBS, USERS.BBS, CONFIG.RA, MODEM.RA) when left out. In USERS.BBS a\n"
    "lone + starts the next record. fill=pattern or fill=N sets every unnamed byte.\n";

// A wrong command line: what was wrong, then the usage.
int Usage(const std::string& problem = {}) {
    if (!problem.empty()) {
        std::cerr << "trevolan-hostfile: " << problem << "\n";
    }
    std::cerr << UsageText;
    // Exit code 2 means the command line could not be used; 1 is kept for a file that could not be
    // read or written.
    return 2;
}

std::string UnknownKind(const std::string& kind) {
    return "unknown kind '" + kind + "': expected exitinfo, users, config or modem";
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        std::cout << UsageText;
        return 0;
    }
    if (args.empty()) {
        return Usage();
    }
    const std::string& verb = args[0];
    // Unknown verbs are turned away first, so past the fields and dump branches the code can take
    // the verb to be create.
    if (verb != "fields" && verb != "dump" && verb != "create") {
        return Usage("unknown command '" + verb + "'");
    }
    if (args.size() < 2) {
        return Usage(verb == "fields" ? "fields needs a KIND" : verb + " needs a FILE");
    }
    if (verb == "fields") {
        const auto kind = tools::KindFromName(args[1]);
        if (!kind) {
            return Usage(UnknownKind(args[1]));
        }
        std::cout << tools::FieldHelp(*kind);
        return 0;
    }
    const std::string& file = args[1];
    std::size_t next = 2;
    auto kind = tools::KindFromName(file);
    // A word without "=" after the file is its kind; beside a file named after its kind, one
    // that is no kind is taken for a field that lacks its value.
    if (args.size() > 2 && args[2].find('=') == std::string::npos && args[2] != "+") {
        // A kind given by name wins over the one the file name suggests: with USERS.BBS config the
        // file is handled as CONFIG.RA, and fields start at index 3. If the word is no kind but
        // the file name gave one, next stays 2, and create then reports the word as lacking its
        // value.
        if (const auto named = tools::KindFromName(args[2])) {
            kind = named;
            next = 3;
        } else if (!kind) {
            return Usage(UnknownKind(args[2]));
        }
    }
    if (!kind) {
        std::cerr << "trevolan-hostfile: cannot tell the kind of " << file << "; name it\n";
        return 2;
    }
    posix::PosixFileView files(".", {});
    if (verb == "dump") {
        std::vector<std::uint8_t> image;
        if (!files.ReadAll(file, image).Ok()) {
            std::cerr << "trevolan-hostfile: cannot read " << file << "\n";
            return 1;
        }
        std::cout << tools::DumpHostFile(*kind, image);
        return 0;
    }
    // Starts with one record so that back() is valid before any + is seen. name=A + name=B gives
    // two lists, and a + at the end adds an empty one. For a kind other than users, BuildHostFile
    // refuses the second list.
    std::vector<tools::FieldList> records(1);
    for (std::size_t i = next; i < args.size(); ++i) {
        if (args[i] == "+") {
            records.emplace_back();
            continue;
        }
        const auto eq = args[i].find('=');
        if (eq == std::string::npos) {
            std::cerr << "trevolan-hostfile: expected NAME=VALUE, got '" << args[i] << "'\n";
            return 2;
        }
        // The split is at the first equals sign, so name=a=b sets the value a=b, and name= sets an
        // empty text.
        records.back().push_back({args[i].substr(0, eq), args[i].substr(eq + 1)});
    }
    std::vector<std::uint8_t> image;
    // The whole image is built before the file is touched, so a bad field or value leaves an
    // existing file as it was.
    if (auto error = tools::BuildHostFile(*kind, records, image); !error.empty()) {
        std::cerr << "trevolan-hostfile: " << error << "\n";
        return 2;
    }
    if (!files.ReplaceFile(file, image).Ok()) {
        std::cerr << "trevolan-hostfile: cannot write " << file << "\n";
        return 1;
    }
    return 0;
}
