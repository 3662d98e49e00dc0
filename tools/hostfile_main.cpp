// trevolan-hostfile: makes CONFIG.RA, MODEM.RA, EXITINFO.BBS and USERS.BBS from named fields and
// dumps them, for hosts that write no such files and for setting up a test node.
#include "platform/posix/PosixFileView.h"
#include "tools/HostFiles.h"

#include <iostream>
#include <string>
#include <vector>

namespace {

// Turns command-line words into a host file's bytes, or those bytes back into text. main settles
// the verb first, then the file's kind, then the fields, and the tools library does the encoding
// and decoding. Exit status 2 means arguments or field values were refused, 1 means the file could
// not be read or written.
int Usage() {
    std::cerr << "usage: trevolan-hostfile create FILE [KIND] NAME=VALUE... [+ NAME=VALUE...]\n"
                 "       trevolan-hostfile dump FILE [KIND]\n"
                 "       trevolan-hostfile fields KIND\n"
                 "KIND is exitinfo, users, config or modem; it follows from the file name\n"
                 "(EXITINFO.BBS, USERS.BBS, CONFIG.RA, MODEM.RA) when left out. In USERS.BBS a\n"
                 "lone + starts the next record. fill=pattern or fill=N sets every unnamed byte.\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 2) {
        return Usage();
    }
    const std::string& verb = args[0];
    if (verb == "fields") {
        const auto kind = tools::KindFromName(args[1]);
        if (!kind) {
            return Usage();
        }
        std::cout << tools::FieldHelp(*kind);
        return 0;
    }
    const std::string& file = args[1];
    std::size_t next = 2;
    auto kind = tools::KindFromName(file);
    // A third word with no = that is not a lone + is taken as KIND and overrides what the file
    // name said, so in "create test.bin users NAME=X" the fields start at index 3. An unknown KIND
    // leaves kind empty even when the file name alone would have settled it.
    if (args.size() > 2 && args[2].find('=') == std::string::npos && args[2] != "+") {
        kind = tools::KindFromName(args[2]);
        next = 3;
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
    if (verb != "create") {
        return Usage();
    }
    // One record exists from the start, so fields before any + have a place to go. "A=1 + B=2"
    // gives two records, and a trailing + leaves an empty last one.
    std::vector<tools::FieldList> records(1);
    for (std::size_t i = next; i < args.size(); ++i) {
        if (args[i] == "+") {
            records.emplace_back();
            continue;
        }
        // Splits at the first =, so a value may itself hold one: "NAME=a=b" sets NAME to "a=b".
        const auto eq = args[i].find('=');
        if (eq == std::string::npos) {
            std::cerr << "trevolan-hostfile: expected NAME=VALUE, got '" << args[i] << "'\n";
            return 2;
        }
        records.back().push_back({args[i].substr(0, eq), args[i].substr(eq + 1)});
    }
    std::vector<std::uint8_t> image;
    // The whole image is built in memory before the disk is touched, so a refused field leaves an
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
