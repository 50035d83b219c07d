#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>
#include <string>
#include <thread>

#include "tools/generated_context.hpp"

namespace {

// The fixture's version "0.3" is no semantic version; its icon file is missing,
// which only leaves the icon out and does not stop the build.
TEST(ContextCreation, AnInvalidVersionPanicsOnTheCreatingThread) {
    std::exception_ptr failure;
    std::thread creator([&] {
        try {
            (void)app::generate_context({app::compressed_files, app::global_script_hashes, app::page_hashes});
        } catch (...) {
            failure = std::current_exception();
        }
    });
    creator.join();
    ASSERT_TRUE(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("\"0.3\""), std::string::npos) << e.what();
    }
}

}  // namespace
