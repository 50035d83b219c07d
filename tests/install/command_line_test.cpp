// The installer command lines for every install mode and restart flag, the
// escaping of relaunch arguments, the msiexec path and the launch error texts.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugins/updater/install_command_line.hpp"
#include "plugins/updater/install_launch.hpp"

namespace {

using updater::WindowsUpdateInstallMode;
using Mode = WindowsUpdateInstallMode;
using Items = std::vector<std::string>;

// Arguments with a space or a quote are wrapped in doubled quotes, and each inner quote becomes
// four. For a leading "-" with "=", only the part after the first "=" is wrapped. Tabs do not
// force quoting, and invalid UTF-8 bytes become U+FFFD.
TEST(EscapeLaunchArgument, Examples) {
    struct Case {
        std::string in, out;
    };
    const std::vector<Case> cases = {
        {"--minimized", "--minimized"},
        {"two words", R"(""two words"")"},
        {"--name=my app", R"(--name=""my app"")"},
        {"", R"("""")"},
        {"tab\there", "tab\there"},                              // only spaces count
        {R"(say "hi")", R"(""say """"hi"""""")"},                // quotes become four
        {R"(q"x)", R"(""q""""x"")"},                             // a quote alone forces quoting
        {"--a=b=c d", R"(--a=""b=c d"")"},                       // split at the first "="
        {"-x=", "-x="},                                          // no space, no quote: unchanged
        {"a=b c", R"(""a=b c"")"},                               // no leading "-"
        {"\xff bad", "\"\"\xEF\xBF\xBD bad\"\""},                // invalid UTF-8 replaced
        {"caf\xC3\xA9 au lait", "\"\"caf\xC3\xA9 au lait\"\""},  // valid UTF-8 kept
        {"\xE2\x82", "\xEF\xBF\xBD"},                            // a cut sequence is one U+FFFD
    };
    // The input is streamed on failure so the failing case is named. The plural form applies the
    // same rule to each element and keeps their order.
    for (const auto& c : cases) EXPECT_EQ(updater::escape_launch_argument(c.in), c.out) << c.in;
    EXPECT_EQ(updater::escape_launch_arguments({"--minimized", "two words"}),
              (Items{"--minimized", R"(""two words"")"}));
}

// Only one pair of quotes is added around the whole path. The embedded quote is left as it is,
// unlike in escape_launch_argument.
TEST(QuotePathArgument, QuotesWithoutEscaping) {
    EXPECT_EQ(updater::quote_path_argument("/tmp/a b/x\"y.msi"), "\"/tmp/a b/x\"y.msi\"");
}

// With no value the bare program name is used. Any value that is valid UTF-8, even an empty one,
// is joined with \System32\msiexec.exe. A value that is not valid UTF-8 falls back to the bare
// name.
TEST(MsiexecProgram, FromSystemRoot) {
    EXPECT_EQ(updater::msiexec_program(std::nullopt), "msiexec.exe");
    EXPECT_EQ(updater::msiexec_program(std::string("C:\\Windows")), "C:\\Windows\\System32\\msiexec.exe");
    EXPECT_EQ(updater::msiexec_program(std::string("")), "\\System32\\msiexec.exe");
    EXPECT_EQ(updater::msiexec_program(std::string("C:\\Win\xff")), "msiexec.exe");
}

struct CommandCase {
    Mode mode;
    bool restart;
    // The first element is the program path and is never passed on; only the later elements are
    // relaunch arguments.
    Items process_args;
    Items installer_args;
    Items nsis;
    Items msi;  // after "/i" and the quoted path
};

// passive gives /P and /passive, quiet gives /S and /quiet, and basicUi gives no NSIS flag and
// /qb+. With restart, NSIS gets /ARGS and the raw arguments (plus /R except for basicUi). msiexec
// gets AUTOLAUNCHAPP=True and LAUNCHAPPARGS holding the escaped arguments joined by spaces.
// /promptrestart is always there for msiexec.
TEST(InstallerCommandItems, EveryModeAndRestartFlag) {
    const Items args{"C:\\app.exe", "--minimized", "two words"};
    const Items extra{"/D=x", "EXTRA=1"};
    // The escaped arguments --minimized and ""two words"" are joined by one space and wrapped in a
    // further pair of quotes.
    const std::string launch = R"(LAUNCHAPPARGS="--minimized ""two words""")";
    const std::vector<CommandCase> cases = {
        {Mode::passive,
         true,
         args,
         {},
         {"/P", "/UPDATE", "/R", "/ARGS", "--minimized", "two words"},
         {"/passive", "/promptrestart", "AUTOLAUNCHAPP=True", launch}},
        {Mode::quiet,
         true,
         args,
         {},
         {"/S", "/UPDATE", "/R", "/ARGS", "--minimized", "two words"},
         {"/quiet", "/promptrestart", "AUTOLAUNCHAPP=True", launch}},
        {Mode::basicUi,
         true,
         args,
         {},
         {"/UPDATE", "/ARGS", "--minimized", "two words"},
         {"/qb+", "/promptrestart", "AUTOLAUNCHAPP=True", launch}},
        {Mode::passive, false, args, {}, {"/P", "/UPDATE"}, {"/passive", "/promptrestart"}},
        {Mode::quiet, false, args, {}, {"/S", "/UPDATE"}, {"/quiet", "/promptrestart"}},
        {Mode::basicUi, false, args, {}, {"/UPDATE"}, {"/qb+", "/promptrestart"}},
        // Installer arguments: after the relaunch items for NSIS, before them for msiexec.
        {Mode::passive,
         true,
         args,
         extra,
         {"/P", "/UPDATE", "/R", "/ARGS", "--minimized", "two words", "/D=x", "EXTRA=1"},
         {"/passive", "/promptrestart", "/D=x", "EXTRA=1", "AUTOLAUNCHAPP=True", launch}},
        {Mode::quiet,
         false,
         args,
         extra,
         {"/S", "/UPDATE", "/D=x", "EXTRA=1"},
         {"/quiet", "/promptrestart", "/D=x", "EXTRA=1"}},
        // Only the program path: nothing to pass on.
        {Mode::passive,
         true,
         {"C:\\app.exe"},
         extra,
         {"/P", "/UPDATE", "/R", "/ARGS", "/D=x", "EXTRA=1"},
         {"/passive", "/promptrestart", "/D=x", "EXTRA=1", "AUTOLAUNCHAPP=True", R"(LAUNCHAPPARGS="")"}},
        {Mode::basicUi,
         true,
         {},
         {},
         {"/UPDATE", "/ARGS"},
         {"/qb+", "/promptrestart", "AUTOLAUNCHAPP=True", R"(LAUNCHAPPARGS="")"}},
        // An empty process argument survives the relaunch.
        {Mode::passive,
         true,
         {"app", ""},
         {},
         {"/P", "/UPDATE", "/R", "/ARGS", ""},
         {"/passive", "/promptrestart", "AUTOLAUNCHAPP=True", R"(LAUNCHAPPARGS="""""")"}},
    };
    // The rows have no names, so the index identifies a failing row.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        updater::InstallerCommandInput input{c.mode, c.restart, c.process_args, c.installer_args};
        EXPECT_EQ(updater::nsis_command_items(input), c.nsis) << "case " << i;
        // Every msiexec list starts with /i and then the package path exactly as it was passed in.
        Items msi{"/i", "\"C:\\t\\a.msi\""};
        msi.insert(msi.end(), c.msi.begin(), c.msi.end());
        EXPECT_EQ(updater::msi_command_items("\"C:\\t\\a.msi\"", input), msi) << "case " << i;
    }
}

// Items are joined with single spaces and no further quoting, so a raw NSIS item holding a space
// becomes two words on the command line. An empty list joins to an empty string.
TEST(InstallerCommandItems, JoinedWithSingleSpaces) {
    updater::InstallerCommandInput input{Mode::passive, true, {"app", "--minimized", "two words"}, {}};
    EXPECT_EQ(updater::join_command_items(updater::nsis_command_items(input)),
              "/P /UPDATE /R /ARGS --minimized two words");
    EXPECT_EQ(updater::join_command_items(updater::msi_command_items("\"/t/a.msi\"", input)),
              R"(/i "/t/a.msi" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="--minimized ""two words""")");
    EXPECT_EQ(updater::join_command_items({}), "");
}

// Codes 0 and 26 to 32 have fixed texts; 27 and 31 share one, and 28 to 30 share another. Codes 2,
// 3, 5, 8 and 11 use the system message with an os error suffix. Any other code, negative ones
// included, gets a generic text with the number, and every result is an Io error.
TEST(LaunchError, TextsForEveryCode) {
    struct Case {
        shell::LaunchResult code;
        std::string text;
    };
    const std::vector<Case> cases = {
        {0, "the system is out of memory or resources"},
        {2, "The system cannot find the file specified. (os error 2)"},
        {3, "The system cannot find the path specified. (os error 3)"},
        {5, "Access is denied. (os error 5)"},
        {8, "Not enough memory resources are available to process this command. (os error 8)"},
        {11, "An attempt was made to load a program with an incorrect format. (os error 11)"},
        {26, "a sharing violation occurred"},
        {27, "no application is associated with the installer"},
        {31, "no application is associated with the installer"},
        {28, "the DDE transaction failed"},
        {29, "the DDE transaction failed"},
        {30, "the DDE transaction failed"},
        {32, "the specified DLL was not found"},
        {1, "ShellExecuteW failed with code 1"},
        {4, "ShellExecuteW failed with code 4"},
        {12, "ShellExecuteW failed with code 12"},
        {25, "ShellExecuteW failed with code 25"},
        {-7, "ShellExecuteW failed with code -7"},
    };
    for (const auto& c : cases) {
        const updater::UpdaterError error(updater::launch_error(c.code));
        EXPECT_TRUE(error.is<updater::err::Io>());
        EXPECT_EQ(error.message(), c.text) << c.code;
    }
}

}  // namespace
