/*
 * Tests that context creation runs on a separately named thread with an eight-mebibyte stack and
 * receives the given asset data. A throw during creation must be reported on standard error and
 * come back as an empty inner result. Building the default shell with the updater plugin must keep
 * that plugin first and register its state. The creation callbacks record what they observe into a
 * Seen, which is checked only after create_context_on_thread has returned.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <stdexcept>

#include "plugins/updater/plugin_entry.hpp"
#include "shell/app.hpp"
#include "shell/panic.hpp"
#include "src/context_thread.hpp"
#include "src/invoke_handler.hpp"
#include "tools/generated_context.hpp"

namespace {

// Filled in on the creation thread and read on the test thread once the call returns.
struct Seen {
    std::string name;
    std::string system_name;
    std::size_t stack_size = 0;
    const void* assets = nullptr;
};

TEST(ContextThread, RunsNamedWithAnExplicitEightMebibyteStack) {
    Seen seen;
    shell::EmbeddedAssetSet assets{app::compressed_files, app::global_script_hashes, app::page_hashes};
    auto created = app::create_context_on_thread(assets, [&seen](shell::EmbeddedAssetSet moved) {
        seen.name = shell::current_thread_name();
        // pthread_getname_np needs 16 bytes: 15 characters plus the null. That is why the system
        // name checked below is cut short.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        seen.system_name = name;
        pthread_attr_t attributes;
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, &seen.stack_size);
        pthread_attr_destroy(&attributes);
        // Matching app::compressed_files' data address shows the thread saw the original asset
        // data.
        seen.assets = moved.compressed_files.data();
        return app::generate_context(moved);
    });
    ASSERT_TRUE(created.has_value());
    // The outer result holds a value here and also when creation throws (next test), so only the
    // inner one tells success from failure.
    ASSERT_TRUE(created->has_value());
    EXPECT_EQ((*created)->config.product_name, "Ovalin Updater");
    EXPECT_EQ(seen.name, "generated corvane context creation");
    EXPECT_EQ(seen.system_name, "generated corva");  // the system keeps 15 bytes
    // 8388608 = 8 × 1024 × 1024, the eight mebibytes of the test's name.
    EXPECT_EQ(seen.stack_size, 8388608u);
    EXPECT_EQ(seen.assets, app::compressed_files.data());
    // The test's own thread keeps its name, so the new name was set only on the creation thread.
    EXPECT_EQ(shell::current_thread_name(), "main");
}

TEST(ContextThread, APanicInCreationIsReportedAndToldApart) {
    testing::internal::CaptureStderr();
    // An empty asset set is enough, since this callback never reads it.
    auto created = app::create_context_on_thread({}, [](shell::EmbeddedAssetSet) -> shell::Context {
        throw std::runtime_error("the package version is not a semantic version");
    });
    auto report = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(created.has_value());
    EXPECT_FALSE(created->has_value());
    // The report names the creation thread and carries the exception's message, each on its own
    // line.
    EXPECT_EQ(report,
              "thread 'generated corvane context creation' panicked:\n"
              "the package version is not a semantic version\n");
}

TEST(Startup, UpdatePluginFirstAndSetUpBeforeTheWindowsExist) {
    auto builder = shell::Builder::default_builder();
    builder.plugin(updater::build_updater_plugin(updater::new_updater_plugin_builder()));
    builder.invoke_handler(app::invoke_handler);
    // Before build, only the explicitly added plugin is listed.
    EXPECT_EQ(builder.plugin_names(), std::vector<std::string>{"updater"});

    shell::EmbeddedAssetSet assets{app::compressed_files, app::global_script_hashes, app::page_hashes};
    auto built = std::move(builder).build(app::generate_context(assets));
    ASSERT_TRUE(built.has_value()) << built.error().debug();
    auto& app = **built;
    // After build the updater plugin stays first, followed by the shell's own plugins in a fixed
    // order.
    EXPECT_EQ(app.plugin_names(), (std::vector<std::string>{"updater", "path", "event", "window", "webview", "app",
                                                            "resources", "image", "menu", "__CORVANE_CHANNEL__"}));
    auto state = app.handle()->state<updater::UpdaterState>();
    ASSERT_NE(state, nullptr);
    // The single endpoint comes from the updater configuration in the generated context.
    EXPECT_EQ(state->config.endpoints.size(), 1u);
}

}  // namespace
