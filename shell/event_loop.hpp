#pragma once
// The main-thread loop the shell runs on; the window backend implements it.

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "shell/context.hpp"

namespace shell {

class AppHandle;

class EventLoop {
public:
    virtual ~EventLoop() = default;
    // Thread-safe; tasks run on the main thread in the order posted.
    virtual void post(std::function<void()> task) = 0;
    // Runs until `quit`; `on_ready` runs once on the main thread when the loop is up.
    virtual int run(std::function<void()> on_ready) = 0;
    virtual void quit(int exit_code) = 0;
    virtual std::expected<void, std::string> create_window(const WindowConfig& config,
                                                           std::shared_ptr<AppHandle> app) = 0;
};

}  // namespace shell
