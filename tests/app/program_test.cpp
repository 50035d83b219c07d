/*
 * Runs the built application binaries as child processes and checks how each bad configuration
 * ends. Each run must exit with code 101, write the expected text to standard error and never show
 * a window with the product's name. run_to_end checks the child and the visible windows every 20
 * ms for up to 30 seconds, then collects the exit code and standard error.
 */
#include <gtest/gtest.h>

#include <fcntl.h>

#include "tests/app/child_process.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::TempDir;

struct Run {
    std::optional<int> exit_code;
    std::string err;
    bool window_seen = false;
};

// Runs the program to its end, watching for its window the whole time.
Run run_to_end(const char* program) {
    // The data and cache variables point into this folder, as do the child's stdout and stderr
    // files, so each run starts from empty state.
    TempDir home;
    ChildProcess child(
        {program},
        {{"XDG_DATA_HOME", (home.path() / "data").string()}, {"XDG_CACHE_HOME", (home.path() / "cache").string()}},
        home.path());
    EXPECT_TRUE(child.started());
    Run run;
    auto until = std::chrono::steady_clock::now() + 30s;
    // Windows are looked for while the child is still alive, because one shown briefly before a
    // failure could not be found after exit.
    while (!child.finished() && std::chrono::steady_clock::now() < until) {
        if (!testing_support::visible_windows("Ovalin Updater").empty()) run.window_seen = true;
        std::this_thread::sleep_for(20ms);
    }
    // None if the child still runs at the time limit or died of a signal, which fails the exit
    // code check. The child's destructor then kills it.
    run.exit_code = child.poll();
    run.err = child.err();
    return run;
}

TEST(Program, ConfigurationWithoutPubkeyFailsToStart) {
    auto run = run_to_end(OVALIN_APP_NO_PUBKEY);
    EXPECT_EQ(run.exit_code, 101);
    EXPECT_FALSE(run.window_seen);
    // Searching with the newline in front requires the message to start a line of its own.
    auto line = run.err.find("\nfailed to start Ovalin Updater: ");
    ASSERT_NE(line, std::string::npos) << run.err;
    // The +1 skips that newline, so message runs from the prefix to the end of standard error.
    auto message = run.err.substr(line + 1);
    EXPECT_NE(message.find("updater"), std::string::npos) << message;
    EXPECT_NE(message.find("missing field `pubkey`"), std::string::npos) << message;
    EXPECT_NE(message.find("Error deserializing 'plugins.updater' within your Corvane configuration: "),
              std::string::npos)
        << message;
}

TEST(Program, PanicWhileCreatingTheContextEndsWithTheFixedLine) {
    auto run = run_to_end(OVALIN_APP_BAD_VERSION);
    EXPECT_EQ(run.exit_code, 101);
    EXPECT_FALSE(run.window_seen);
    // The thread's own report first, then exactly the one line.
    const std::string line = "the generated Corvane `Context` panicked during creation\n";
    ASSERT_GE(run.err.size(), line.size()) << run.err;
    // The fixed line must be the very last bytes of standard error, newline included.
    EXPECT_EQ(run.err.substr(run.err.size() - line.size()), line) << run.err;
    EXPECT_TRUE(run.err.starts_with("thread 'generated corvane context creation' panicked:\n")) << run.err;
    // This failure takes the panic path, so the startup error line never appears.
    EXPECT_EQ(run.err.find("failed to start"), std::string::npos);
}

TEST(Program, AWindowThatCannotBeCreatedPanicsOnTheMainThread) {
    auto run = run_to_end(OVALIN_APP_BAD_IDENTIFIER);
    EXPECT_EQ(run.exit_code, 101);
    EXPECT_FALSE(run.window_seen);
    EXPECT_NE(run.err.find("thread 'main' panicked:\n"
                           "Failed to setup app: invalid application identifier `dev.ovalin/updater`\n"),
              std::string::npos)
        << run.err;
    // A window that cannot be set up panics on the main thread instead of producing a startup
    // error.
    EXPECT_EQ(run.err.find("failed to start"), std::string::npos);
}

TEST(Program, ArgumentsDoNotChangeTheStart) {
    TempDir home;
    // Arguments that look like flags or a mode name; the child must still fail exactly as it does
    // without them.
    ChildProcess child({OVALIN_APP_NO_PUBKEY, "--help", "--version", "updater_mode"},
                       {{"XDG_DATA_HOME", home.path().string()}, {"XDG_CACHE_HOME", home.path().string()}},
                       home.path());
    EXPECT_EQ(child.wait_for(30s), 101);
    EXPECT_NE(child.err().find("failed to start Ovalin Updater: "), std::string::npos);
}

}  // namespace
