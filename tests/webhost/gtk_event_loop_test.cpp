/*
 * Tests the GTK event loop wrapper: creation is refused away from the main thread, and tasks
 * posted from several threads run on the main thread in each poster's order until quit ends run
 * with its code.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "shell/gtk/gtk_event_loop.hpp"

namespace {

TEST(GtkEventLoop, RefusedOffTheMainThread) {
    std::string error;
    // The loop is made on a fresh thread, so creation must fail and return its error text.
    std::thread([&] {
        auto loop = shell::make_gtk_event_loop();
        if (!loop) error = loop.error();
    }).join();
    EXPECT_EQ(error, "the event loop must be created on the main thread");
}

TEST(GtkEventLoop, TasksRunOnTheMainThreadInPostOrderUntilQuit) {
    auto made = shell::make_gtk_event_loop();
    ASSERT_TRUE(made.has_value()) << made.error();
    auto& loop = **made;
    const auto main_thread = std::this_thread::get_id();

    constexpr int kThreads = 4, kTasks = 500;
    std::vector<std::vector<int>> seen(kThreads);
    std::vector<int> main_order;
    std::atomic<bool> off_main{false};
    std::atomic<int> done{0};
    std::vector<std::thread> posters;

    int code = loop.run([&] {
        // Posted from the main thread itself: still queued, never run re-entrantly.
        for (int i = 0; i < 3; ++i) loop.post([&, i] { main_order.push_back(i); });
        main_order.push_back(-1);
        for (int t = 0; t < kThreads; ++t) {
            posters.emplace_back([&, t] {
                for (int i = 0; i < kTasks; ++i)
                    loop.post([&, t, i] {
                        if (std::this_thread::get_id() != main_thread) off_main = true;
                        seen[t].push_back(i);
                    });
                // The last poster to finish calls quit(7). The checks below expect all 500 tasks
                // from every thread to have run on the main thread, in order.
                if (++done == kThreads) loop.quit(7);
            });
        }
    });
    // The posters were started inside the callback and are joined only after run has returned.
    for (auto& poster : posters) poster.join();

    EXPECT_EQ(code, 7);
    EXPECT_FALSE(off_main);
    EXPECT_EQ(main_order, (std::vector<int>{-1, 0, 1, 2}));
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), std::size_t(kTasks)) << t;
        for (int i = 0; i < kTasks; ++i) ASSERT_EQ(seen[t][i], i) << t;
    }
}

}  // namespace
