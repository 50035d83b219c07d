/*
 * Tests the logging facade, whose process-wide sink callback and maximum level together decide
 * whether a record is built at all. Each log_* call takes a callable that makes the message, and
 * the tests show it is invoked only when the level is within the maximum and a sink is set. The
 * fixture puts both globals back after each test, so no test depends on another's settings.
 */
#include "support/log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace support {
namespace {

constexpr std::string_view kTarget = "corvane_plugin_updater::updater";

struct Captured {
    LogLevel level;
    std::string target;
    std::string message;
};

class LogFacade : public testing::Test {
protected:
    // The sink and the level are process-wide, so both are reset to the starting state (no sink,
    // Off). Without this, later tests would see this test's sink, whose lambda captures a fixture
    // that no longer exists.
    void TearDown() override {
        set_log_sink({});
        set_max_log_level(LogLevel::Off);
    }
    std::vector<Captured> records;
    void capture() {
        set_log_sink([this](const LogRecord& r) {
            // Target and message are copied into owned strings so the stored record does not
            // depend on the record passed to the sink.
            records.push_back({r.level, std::string(r.target), std::string(r.message)});
        });
    }
};

TEST_F(LogFacade, StartsOffAndFormatsNothing) {
    EXPECT_EQ(max_log_level(), LogLevel::Off);
    capture();
    int formatted = 0;
    log_error(kTarget, [&] {
        ++formatted;
        return std::string("x");
    });
    log_debug(kTarget, [&] {
        ++formatted;
        return std::string("x");
    });
    EXPECT_EQ(formatted, 0);
    EXPECT_TRUE(records.empty());
}

TEST_F(LogFacade, WithoutASinkNothingIsFormattedEvenWhenRaised) {
    set_max_log_level(LogLevel::Trace);
    int formatted = 0;
    log_error(kTarget, [&] {
        ++formatted;
        return std::string("x");
    });
    EXPECT_EQ(formatted, 0);
    // log_enabled needs both a sink and the level, so raising the level alone leaves every level
    // disabled.
    EXPECT_FALSE(log_enabled(LogLevel::Error));
}

TEST_F(LogFacade, DeliversRecordsUpToTheMaximumLevel) {
    capture();
    set_max_log_level(LogLevel::Warn);
    int formatted = 0;
    log_error(kTarget, [] { return std::string("failed to check for updates: x"); });
    // A callable that returns a string literal is accepted as well.
    log_warn(kTarget, [] { return "plain text"; });
    log_info(kTarget, [&] {
        ++formatted;
        return std::string("skipped");
    });
    log_debug(kTarget, [&] {
        ++formatted;
        return std::string("skipped");
    });
    log_trace(kTarget, [&] {
        ++formatted;
        return std::string("skipped");
    });
    EXPECT_EQ(formatted, 0);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].level, LogLevel::Error);
    EXPECT_EQ(records[0].target, kTarget);
    EXPECT_EQ(records[0].message, "failed to check for updates: x");
    EXPECT_EQ(records[1].level, LogLevel::Warn);
    EXPECT_EQ(records[1].message, "plain text");

    // Raising the maximum takes effect from the next call on.
    set_max_log_level(LogLevel::Trace);
    log_trace(kTarget, [] { return std::string("t"); });
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[2].level, LogLevel::Trace);
}

// Four threads log 1000 records each through the shared sink, and all 4000 must arrive. Once the
// sink is cleared, nothing more is delivered.
TEST_F(LogFacade, SinkCanBeRemovedAndIsSafeAcrossThreads) {
    std::atomic<int> delivered{0};
    set_log_sink([&](const LogRecord&) { ++delivered; });
    set_max_log_level(LogLevel::Debug);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 1000; ++i) log_debug(kTarget, [] { return std::string("m"); });
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(delivered.load(), 4000);
    set_log_sink({});
    log_debug(kTarget, [] { return std::string("m"); });
    EXPECT_EQ(delivered.load(), 4000);
}

}  // namespace
}  // namespace support
