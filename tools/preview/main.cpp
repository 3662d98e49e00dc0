// trevolan-preview: draws display files through the door's local ANSI renderer and prints the
// screen for a terminal, as a screen dump or as an HTML page.
#include "platform/Clock.h"
#include "platform/CommandLine.h"
#include "platform/Platform.h"
#include "tools/preview/Preview.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// Runs the files through the shared screen one after another, printing each before the next resets
// it. Bad arguments end the run with status 2 before anything is drawn. A file that fails sets
// status 1 and the loop goes on, so the remaining files are still shown and an HTML page still
// gets its end.
int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    tools::PreviewOptions options;
    if (const std::string error = tools::ParsePreviewArguments(args, options); !error.empty()) {
        std::cerr << "trevolan-preview: " << error << "\n";
        return 2;
    }
    if (options.Help) {
        std::cout << tools::PreviewHelpText();
        return 0;
    }
    if (options.Version) {
        // The first eight characters of VersionText are dropped and this tool's name stands in
        // their place; a shorter text would make substr throw.
        std::cout << "trevolan-preview" << std::string_view(platform::VersionText).substr(8)
                  << "\n";
        return 0;
    }
    // Nothing in a preview waits: this clock only advances when asked to.
    platform::VirtualClock clock;
    // Host keeps the address of a local, which works because clock lives until main returns. It
    // must be set before StartPreviewScreen is called.
    platform::Host.Time = &clock;
    std::ios::sync_with_stdio(false);
    int status = 0;
    if (options.Format == tools::PreviewFormat::Html) {
        std::cout << tools::HtmlPageStart();
    }
    for (const std::string& file : options.Files) {
        tools::StartPreviewScreen(options.Rows);
        bool read = false;
        if (file == "-") {
            read = tools::RenderPreview(std::cin);
        } else {
            std::error_code ec;
            // On POSIX systems a directory can open as a stream and fail only when read, so it is
            // caught first. Passing ec keeps a missing path from throwing; the open below reports
            // that one.
            if (std::filesystem::is_directory(file, ec)) {
                std::cerr << "trevolan-preview: " << file << ": is a directory\n";
                status = 1;
                continue;
            }
            std::ifstream in(file, std::ios::binary);
            if (!in) {
                std::cerr << "trevolan-preview: " << file << ": cannot open it\n";
                status = 1;
                continue;
            }
            read = tools::RenderPreview(in);
        }
        // No continue here: what was drawn before the error is still printed.
        if (!read) {
            std::cerr << "trevolan-preview: " << file << ": read error\n";
            status = 1;
        }
        switch (options.Format) {
        case tools::PreviewFormat::Ansi:
            if (options.Files.size() > 1) {
                std::cout << "==> " << file << " <==\r\n";
            }
            std::cout << tools::PreviewAnsi();
            break;
        case tools::PreviewFormat::Dump: std::cout << tools::PreviewDump(); break;
        case tools::PreviewFormat::Html: std::cout << tools::PreviewHtml(file); break;
        }
        std::cout.flush();
    }
    if (options.Format == tools::PreviewFormat::Html) {
        std::cout << tools::HtmlPageEnd();
    }
    return status;
}
