/*
 * Makes a uniquely named directory under the system's temporary path, fills it with node files for
 * a test, and deletes it together with the object. Named fields pass through tools::BuildHostFile
 * into a byte image; such images and plain text both end in WriteBytes, which does the actual
 * writing. StandardNode chains these calls into a basic node. A directory that cannot be made or
 * an image that cannot be built throws, so a test stops there instead of running on half a node.
 */
#include "tests/support/TempBbs.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <stdlib.h>

namespace support {

TempBbs::TempBbs() {
    // mkdtemp overwrites the six X's in place, so the pattern has to be a mutable string, and dir
    // can be taken from it only after the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "trevolan-bbs-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a temporary BBS directory");
    }
    dir = pattern;
}

TempBbs::~TempBbs() {
    std::error_code ec;
    // The owner's rights are added back first, because a directory left without write permission
    // could not be emptied. Both calls report through ec, as a destructor must not throw.
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(dir, ec);
}

std::string TempBbs::PathOf(const std::string& name) const {
    return dir + "/" + name;
}

void TempBbs::WriteRecords(const std::string& name, const std::vector<tools::FieldList>& records) {
    const auto kind = tools::KindFromName(name);
    if (!kind) {
        throw std::runtime_error("no host-file kind for " + name);
    }
    std::vector<std::uint8_t> image;
    // Failure comes back as a text, with the empty string meaning success; nothing is written when
    // the build fails.
    if (auto error = tools::BuildHostFile(*kind, records, image); !error.empty()) {
        throw std::runtime_error(error);
    }
    WriteBytes(name, image);
}

void TempBbs::WriteBytes(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const auto path = std::filesystem::path(PathOf(name));
    // An output stream does not create missing directories, so a name with subdirectories needs
    // them made first.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

void TempBbs::WriteText(const std::string& name, const std::string& text) {
    WriteBytes(name, std::vector<std::uint8_t>(text.begin(), text.end()));
}

void TempBbs::MakeDir(const std::string& name) {
    std::filesystem::create_directories(PathOf(name));
}

bool TempBbs::Exists(const std::string& name) const {
    return std::filesystem::exists(PathOf(name));
}

std::vector<std::uint8_t> TempBbs::Read(const std::string& name) const {
    std::ifstream in(PathOf(name), std::ios::binary);
    // A file that cannot be opened reads as an empty vector, the same as an empty file; Exists
    // tells the two apart.
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

tools::FieldList TypicalCaller() {
    return {{"fill", "pattern"}, {"name", "Joe Caller"}, {"location", "Springfield"},
            {"ansi", "1"},       {"security", "20"},     {"screenlength", "24"},
            {"minutes", "45"},   {"baud", "38400"},      {"avatar", "0"},
            {"menu1", "MAIN"},   {"menudepth", "1"}};
}

void TempBbs::StandardNode(const tools::FieldList& exitInfoFields) {
    Write("CONFIG.RA", tools::FieldList{{"textfiles", "TXT\\"}, {"userbase", ""}});
    tools::FieldList caller = TypicalCaller();
    // The extra fields are appended, so when one repeats a typical field, BuildHostFile is given
    // both, the test's value second.
    caller.insert(caller.end(), exitInfoFields.begin(), exitInfoFields.end());
    Write("EXITINFO.BBS", caller);
    Write("MODEM.RA", tools::FieldList{{"comport", "1"}, {"speed", "38400"}});
    WriteText("TREVLN!.CTL", MinimalControlFile);
}

} // namespace support
