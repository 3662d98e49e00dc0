// A temporary BBS node directory whose host files are built from named fields.
#pragma once

#include "tools/hostfile/HostFiles.h"

#include <cstdint>
#include <string>
#include <vector>

namespace support {

class TempBbs {
public:
    TempBbs();
    ~TempBbs();
    TempBbs(const TempBbs&) = delete;
    TempBbs& operator=(const TempBbs&) = delete;

    [[nodiscard]] const std::string& Dir() const { return dir; }
    // dir + "/" + name; name may hold subdirectories.
    [[nodiscard]] std::string PathOf(const std::string& name) const;

    // Builds a host file from fields (records split by "+" for USERS.BBS) at name.
    void WriteRecords(const std::string& name, const std::vector<tools::FieldList>& records);
    void Write(const std::string& name, const tools::FieldList& fields) {
        WriteRecords(name, std::vector<tools::FieldList>{fields});
    }
    void WriteBytes(const std::string& name, const std::vector<std::uint8_t>& bytes);
    void WriteText(const std::string& name, const std::string& text);
    void MakeDir(const std::string& name);

    [[nodiscard]] bool Exists(const std::string& name) const;
    [[nodiscard]] std::vector<std::uint8_t> Read(const std::string& name) const;

    // A caller on line with ANSI, as most tests want: CONFIG.RA, MODEM.RA, EXITINFO.BBS with
    // these extra fields over a pattern fill, and a control file that passes its checks but
    // defines no menu entries.
    void StandardNode(const tools::FieldList& exitInfoFields = {});

private:
    std::string dir;
};

// The least a control file needs to pass the checks: both window sizes.
inline constexpr const char* MinimalControlFile = "SubWindow=10\r\nAddsWindow=10\r\n";

// Fields for a typical caller, for EXITINFO.BBS.
[[nodiscard]] tools::FieldList TypicalCaller();

} // namespace support
