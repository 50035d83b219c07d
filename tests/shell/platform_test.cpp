/*
 * Checks the three platform helpers: main-thread detection from the test thread, from a
 * std::thread and from a thread made by run_thread_and_join. It also checks that a thread too
 * small to create returns errno and skips the callback, and that command_line_arguments equals
 * gtest's saved argv.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "shell/platform.hpp"

namespace {

TEST(Platform, TellsTheMainThreadFromOthers) {
    EXPECT_TRUE(shell::is_main_thread());

    bool from_std_thread = true;
    // join() finishes before the flag is read, so the reference capture does not outlive the
    // thread.
    std::thread([&] { from_std_thread = shell::is_main_thread(); }).join();
    EXPECT_FALSE(from_std_thread);

    bool from_own_thread = true;
    // The first argument is the stack size; 1 << 20 is one MiB.
    ASSERT_TRUE(shell::run_thread_and_join(1 << 20, [&] { from_own_thread = shell::is_main_thread(); }));
    EXPECT_FALSE(from_own_thread);
}

TEST(Platform, AThreadThatCannotBeCreatedGivesTheSystemErrorAndNeverRuns) {
    bool ran = false;
    // A one-byte stack is expected to fail with EINVAL before the callback runs.
    auto joined = shell::run_thread_and_join(1, [&] { ran = true; });  // below the smallest stack
    ASSERT_FALSE(joined);
    EXPECT_EQ(joined.error(), EINVAL);
    EXPECT_FALSE(ran);
}

TEST(Platform, CommandLineArgumentsAreThoseTheProcessStartedWith) {
    EXPECT_EQ(shell::command_line_arguments(), testing::internal::GetArgvs());
}

}  // namespace
