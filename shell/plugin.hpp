#pragma once
// Plugins: a name, a configuration reader with a one-time setup, and a command handler.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "shell/ipc.hpp"

namespace shell {

class AppHandle;

class Plugin {
public:
    virtual ~Plugin() = default;
    virtual const std::string& name() const = 0;
    // The first call reads the plugin's configuration entry (null when absent) and runs
    // its setup; later calls do nothing. The error text is the shell's, ready to report.
    virtual std::expected<void, std::string> initialize(AppHandle& app, const nlohmann::json& config) = 0;
    // `invoke.message.command` is the bare command name; false means not handled.
    virtual bool invoke(Invoke& invoke) = 0;
};

std::string plugin_config_error(const std::string& plugin, const std::string& message);

template <class Config = nlohmann::json>
class PluginBuilder {
public:
    using Reader = std::function<std::expected<Config, std::string>(nlohmann::json)>;
    using Setup = std::function<void(AppHandle&, const Config&)>;
    using Handler = std::function<bool(Invoke&)>;

    explicit PluginBuilder(std::string name) : name_(std::move(name)) {}
    PluginBuilder& config_reader(Reader reader) {
        reader_ = std::move(reader);
        return *this;
    }
    PluginBuilder& setup(Setup setup) {
        setup_ = std::move(setup);
        return *this;
    }
    PluginBuilder& invoke_handler(Handler handler) {
        handler_ = std::move(handler);
        return *this;
    }

    std::unique_ptr<Plugin> build() {
        return std::make_unique<Built>(std::move(name_), std::move(reader_), std::move(setup_), std::move(handler_));
    }

private:
    class Built final : public Plugin {
    public:
        Built(std::string name, Reader reader, Setup setup, Handler handler)
            : name_(std::move(name)),
              reader_(std::move(reader)),
              setup_(std::move(setup)),
              handler_(std::move(handler)) {}
        const std::string& name() const override { return name_; }
        std::expected<void, std::string> initialize(AppHandle& app, const nlohmann::json& config) override {
            if (initialized_) return {};
            initialized_ = true;
            Config read{};
            if (reader_) {
                auto result = reader_(config);
                if (!result) return std::unexpected(plugin_config_error(name_, result.error()));
                read = std::move(*result);
            }
            if (setup_) {
                auto setup = std::move(setup_);  // the setup runs once and owns its captures until then
                setup(app, read);
            }
            return {};
        }
        bool invoke(Invoke& invoke) override { return handler_ && handler_(invoke); }

    private:
        std::string name_;
        Reader reader_;
        Setup setup_;
        Handler handler_;
        bool initialized_ = false;
    };

    std::string name_;
    Reader reader_;
    Setup setup_;
    Handler handler_;
};

}  // namespace shell
