// The launch layer: Windows command-line splitting, starting a real program
// detached, and the result codes of failed starts.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/launch.hpp"
#include "shell/platform.hpp"
#include "tests/install/install_support.hpp"

namespace {

namespace fs = std::filesystem;
using install_test::TempFolder;
using install_test::write_script;

// One command line and the arguments it must split into.
struct SplitCase {
    std::string text;
    std::vector<std::string> arguments;
};

TEST(SplitCommandLine, FollowsTheWindowsRuntimeRules) {
    // The backslash cases trace as: backslashes not before a quote stay as written ("a\\b"); an
    // odd run before a quote halves and makes the quote literal ("a\\\"b" gives "a\"b"); an even
    // run halves and the quote opens or closes a quoted part ("a\\\\"b c"" gives "a\\b c"). Inside
    // quotes a doubled quote yields one literal quote, "" alone yields an empty argument, and an
    // unclosed quote runs to the end.
    const std::vector<SplitCase> cases = {
        {"", {}},
        {"   \t ", {}},
        {"a b\tc", {"a", "b", "c"}},
        {"  lead  trail  ", {"lead", "trail"}},
        {R"("abc" d e)", {"abc", "d", "e"}},
        {R"(a\\b d"e f"g h)", {R"(a\\b)", "de fg", "h"}},
        {R"(a\\\"b c d)", {R"(a\"b)", "c", "d"}},
        {R"(a\\\\"b c" d e)", {R"(a\\b c)", "d", "e"}},
        {R"(a"b"" c d)", {R"(ab" c d)"}},
        {R"("" x)", {"", "x"}},
        {R"(C:\Program Files\app.exe)", {R"(C:\Program)", R"(Files\app.exe)"}},
        {R"("C:\Program Files\app.exe")", {R"(C:\Program Files\app.exe)"}},
        {R"(trailing\)", {R"(trailing\)"}},
        {"\"unterminated quote", {"unterminated quote"}},
        // The msiexec property the installer builds for a relaunch.
        {R"(AUTOLAUNCHAPP=True LAUNCHAPPARGS="--minimized ""two words""")",
         {"AUTOLAUNCHAPP=True", R"(LAUNCHAPPARGS=--minimized "two words")"}},
        {R"(/i "/tmp/x y/a.msi" /passive)", {"/i", "/tmp/x y/a.msi", "/passive"}},
    };
    for (const auto& c : cases) EXPECT_EQ(shell::split_command_line(c.text), c.arguments) << c.text;
}

TEST(ShellOpen, StartsTheProgramDetachedWithTheSplitArguments) {
    TempFolder folder("launch");
    const auto out = folder.path() / "args.txt";
    // The space in the script's name checks that the program path is used whole and not split.
    const auto script = folder.path() / "record args.sh";
    write_script(script, install_test::recording_script(out));

    const auto result = shell::shell_open(script.string(), R"(/P "two words" --x="a b" plain)");
    EXPECT_TRUE(shell::launch_succeeded(result)) << result;
    const auto recorded = install_test::read_recorded(out);
    EXPECT_EQ(recorded.arguments, (std::vector<std::string>{"/P", "two words", "--x=a b", "plain"}));
    // Detached means the script reported a session id different from this process's.
    EXPECT_TRUE(recorded.detached);
}

TEST(ShellOpen, TheProgramGetsNoneOfOurDescriptors) {
    TempFolder folder("launch-fds");
    const auto out = folder.path() / "fds.txt";
    // The descriptor must still be open when shell_open runs so the child could inherit it;
    // closing it afterwards does not affect a copy the child may already hold.
    const int inherited = ::open(folder.path().c_str(), O_RDONLY);  // deliberately not close-on-exec
    ASSERT_GE(inherited, 3);
    write_script(folder.path() / "fds.sh",
                 "#!/bin/sh\n"
                 "{ readlink /proc/$$/fd/0; [ -e /proc/$$/fd/" +
                     std::to_string(inherited) + " ] && echo leaked; } > " + install_test::shell_quote(out.string()) +
                     ".part\n"
                     "mv " +
                     install_test::shell_quote(out.string()) + ".part " + install_test::shell_quote(out.string()) +
                     "\n");
    EXPECT_TRUE(shell::launch_succeeded(shell::shell_open((folder.path() / "fds.sh").string(), "")));
    ::close(inherited);
    // The only line expected is /dev/null for standard input; an "leaked" line would mean the
    // inherited descriptor number was open in the child.
    EXPECT_EQ(install_test::read_lines_when_done(out), std::vector<std::string>{"/dev/null"});
}

TEST(ShellOpen, LooksUpBareNamesInPath) {
    TempFolder folder("launch-path");
    const auto out = folder.path() / "args.txt";
    write_script(folder.path() / "ovalin-test-tool", install_test::recording_script(out));
    // The script's folder is put before the existing PATH so the bare name resolves to it.
    install_test::ScopedEnv path("PATH", folder.path().string() + ":" + std::getenv("PATH"));

    EXPECT_TRUE(shell::launch_succeeded(shell::shell_open("ovalin-test-tool", "one")));
    EXPECT_EQ(install_test::read_recorded(out).arguments, std::vector<std::string>{"one"});
}

TEST(ShellOpen, ReportsFailedStartsWithTheShellCodes) {
    TempFolder folder("launch-fail");
    const auto plain = folder.path() / "not-executable.exe";
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // its permissions are changed.
    std::ofstream(plain) << "#!/bin/sh\nexit 0\n";
    fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
    const auto garbage = folder.path() / "garbage.exe";
    std::ofstream(garbage) << "MZ\x90\x00 not a program here";
    fs::permissions(garbage, fs::perms::owner_all);

    struct Case {
        std::string program;
        shell::LaunchResult code;
    };
    // A missing file in an existing folder is code 2 but in a missing folder code 3; an empty or
    // unknown bare name counts as a missing file; a non-executable file and a folder are access
    // denied; an executable file that is not a runnable program is a bad format.
    const std::vector<Case> cases = {
        {(folder.path() / "missing.exe").string(), shell::kLaunchFileNotFound},
        {(folder.path() / "no-such-folder" / "missing.exe").string(), shell::kLaunchPathNotFound},
        {"ovalin-no-such-program-anywhere", shell::kLaunchFileNotFound},
        {"", shell::kLaunchFileNotFound},
        {plain.string(), shell::kLaunchAccessDenied},
        {folder.path().string(), shell::kLaunchAccessDenied},
        {garbage.string(), shell::kLaunchBadFormat},
    };
    for (const auto& c : cases) EXPECT_EQ(shell::shell_open(c.program, "x"), c.code) << c.program;
}

TEST(LaunchCodes, CarryTheSystemMessages) {
    EXPECT_EQ(shell::launch_code_message(2), "The system cannot find the file specified.");
    EXPECT_EQ(shell::launch_code_message(3), "The system cannot find the path specified.");
    EXPECT_EQ(shell::launch_code_message(5), "Access is denied.");
    EXPECT_EQ(shell::launch_code_message(8), "Not enough memory resources are available to process this command.");
    EXPECT_EQ(shell::launch_code_message(11), "An attempt was made to load a program with an incorrect format.");
    // Codes without a known message, such as 31, give no text at all rather than a generic one.
    EXPECT_EQ(shell::launch_code_message(31), std::nullopt);
}

TEST(TempDir, FollowsTmpdir) {
    install_test::ScopedEnv tmpdir("TMPDIR", "/some/where");
    EXPECT_EQ(shell::temp_dir(), fs::path("/some/where"));
    // An empty TMPDIR is expected to be ignored, so the value falls through to TMP.
    install_test::ScopedEnv empty("TMPDIR", "");
    install_test::ScopedEnv tmp("TMP", "/other");
    EXPECT_EQ(shell::temp_dir(), fs::path("/other"));
}

}  // namespace
