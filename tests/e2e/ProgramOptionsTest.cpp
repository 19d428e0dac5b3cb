// The programs' own options, run as a user runs them: quorvane's --help and --version need no
// display, and both programs' help names the settings file they read.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "MockServiceProcess.h"
#include "TempFolder.h"

namespace {

namespace fs = std::filesystem;

// The program run with no display at all.
ProcessResult RunWithoutDisplay(const std::string& program,
                                const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {"-u", "DISPLAY",         "-u",   "WAYLAND_DISPLAY",
                                        "-u", "QT_QPA_PLATFORM", program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return RunProgram("/usr/bin/env", command);
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(WindowOptions, OptionsAreReadBeforeADisplayIsNeeded) {
    const std::string window = BuiltProgram("quorvane");
    const std::string besideIt = fs::path(window).replace_filename("quorvane.ini").string();
    const std::string version = std::string("quorvane ") + QUORVANE_VERSION + "\n";
    const std::string noDisplay = "quorvane: no display to open the window on";
    const struct {
        std::vector<std::string> arguments;
        int exitCode;
        std::vector<std::string> inStdout;  // empty: nothing on standard output
        std::vector<std::string> inStderr;  // empty: nothing on standard error
    } cases[] = {
        {{"--help"},
         0,
         {"Usage: " + window + " [options]\n", "-h, --help", "-v, --version", "--address <URL>",
          "The address is kept in " + besideIt + "."},
         {}},
        {{"-h"}, 0, {"Usage: " + window}, {}},
        {{"--version"}, 0, {version}, {}},
        {{"-v"}, 0, {version}, {}},
        {{"--address", "http://x.test/", "--version"}, 0, {version}, {}},
        {{"--bogus"}, 64, {}, {"quorvane: Unknown option 'bogus'.", "Usage: "}},
        {{"extra"}, 64, {}, {"quorvane: Unexpected argument 'extra'.", "Usage: "}},
        {{"--address"}, 64, {}, {"quorvane: Missing value after '--address'."}},
        {{"--address", "http://a/", "--address", "http://b/"},
         64,
         {},
         {"quorvane: Give --address only once."}},
        {{}, 1, {}, {noDisplay}},
        {{"--address", "http://x.test/"}, 1, {}, {noDisplay}},
    };
    for (const auto& c : cases) {
        std::string name;
        for (const std::string& argument : c.arguments) name += argument + " ";
        SCOPED_TRACE(name);
        const ProcessResult run = RunWithoutDisplay(window, c.arguments);
        EXPECT_EQ(run.ExitCode, c.exitCode) << run.Stderr;
        EXPECT_EQ(run.Stdout.empty(), c.inStdout.empty()) << run.Stdout;
        EXPECT_EQ(run.Stderr.empty(), c.inStderr.empty()) << run.Stderr;
        for (const std::string& part : c.inStdout) EXPECT_TRUE(Contains(run.Stdout, part)) << part;
        for (const std::string& part : c.inStderr) EXPECT_TRUE(Contains(run.Stderr, part)) << part;
        if (!c.inStdout.empty() && c.inStdout[0] == version) {
            EXPECT_EQ(run.Stdout, version);
        }
    }
}

// A program carried to another folder names the file beside it there.
TEST(SettingsFileInHelp, BothProgramsNameTheFileBesideThemWhereverTheyAre) {
    const TTempFolder folder("carried");
    const std::string expected = (folder.Path() / "quorvane.ini").string();
    for (const char* program : {"quorvane", "quorvane-send"}) {
        SCOPED_TRACE(program);
        const fs::path copy = folder.Path() / program;
        fs::copy_file(BuiltProgram(program), copy);
        const ProcessResult help = RunWithoutDisplay(copy.string(), {"--help"});
        EXPECT_EQ(help.ExitCode, 0) << help.Stderr;
        EXPECT_TRUE(Contains(help.Stdout, expected)) << help.Stdout;
    }
    EXPECT_EQ(folder.Entries(), (std::set<std::string>{"quorvane", "quorvane-send"}))
        << "help must not write the settings file";
}

}  // namespace
