// A node tree for the launcher: two mapped drives, a working directory three levels deep.
#pragma once

#include "launcher/LauncherState.h"
#include "platform/Platform.h"
#include "platform/posix/PosixFileView.h"
#include "platform/posix/PosixProcessRunner.h"
#include "tests/support/TempBbs.h"
#include "tests/support/WholeRun.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>

namespace launchertest {

// Base of the launcher tests: each test gets a fresh tree, with the platform's file view and
// process runner pointing at this object's members.
class LauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        support::ResetEverything();
        Bbs.MakeDir("Cdrive/Dos");
        Bbs.MakeDir("Cdrive/Tools/Sub/Deep");
        Bbs.MakeDir("Cdrive/Temp");
        Bbs.MakeDir("Ddrive/Util");
        Bbs.MakeDir("Work/A/B");
        // Relative names start in Work/A/B; that depth lets "..." climb two levels and still end
        // inside the tree, at Work.
        Files = std::make_unique<posix::PosixFileView>(
            Bbs.PathOf("Work/A/B"), std::vector<platform::DriveMapping>{
                                        {'C', Bbs.PathOf("Cdrive")}, {'D', Bbs.PathOf("Ddrive")}});
        // The host gets a bare pointer; Files remains the owner.
        platform::Host.Files = Files.get();
        platform::Host.Processes = &Runner;
    }
    void TearDown() override { support::ResetEverything(); }

    // Replaces the whole list, so a variable left out is unset. Launcher state found from earlier
    // entries is not touched.
    void SetEnvironment(std::vector<std::string> entries) {
        platform::Host.Environment.Entries = std::move(entries);
    }

    void WriteFile(const std::string& name, const std::string& text, mode_t mode = 0644) {
        Bbs.WriteText(name, text);
        // Set separately so that the umask, or the mode of a file already there, has no say.
        chmod(Bbs.PathOf(name).c_str(), mode);
    }

    // A host directory of the tree as the file view writes it: "\tmp\trevolan-bbs-x\Work".
    [[nodiscard]] std::string HostDos(const std::string& name = "") const {
        // Links are resolved first, since the temporary directory may itself be reached through
        // one.
        std::string path = std::filesystem::canonical(Bbs.Dir()).string();
        if (!name.empty()) {
            path += "/" + name;
        }
        for (char& c : path) {
            c = c == '/' ? '\\' : c;
        }
        return path;
    }

    // Declared first and so destroyed last, after the view that refers to its directories.
    support::TempBbs Bbs;
    std::unique_ptr<posix::PosixFileView> Files;
    posix::PosixProcessRunner Runner;
};

} // namespace launchertest
