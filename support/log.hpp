#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace support {

// Off < Error < Warn < Info < Debug < Trace; a record passes when its level is
// at or below the maximum level.
enum class LogLevel { Off = 0, Error, Warn, Info, Debug, Trace };

struct LogRecord {
    LogLevel level;
    std::string_view target;  // e.g. "corvane_plugin_updater::updater"
    std::string_view message;
};

using LogSink = std::function<void(const LogRecord&)>;

// Process-wide maximum level; starts at Off. The program never raises it; tests do.
void set_max_log_level(LogLevel level) noexcept;
LogLevel max_log_level() noexcept;

// Installs the sink that receives records (an empty function removes it).
// None is installed at start. The sink may be called from any thread.
void set_log_sink(LogSink sink);

// True when a record of `level` would reach a sink.
bool log_enabled(LogLevel level) noexcept;

// Delivers a finished record if enabled. Prefer log_at, which does not build
// the message when the record would be dropped.
void write_log(LogLevel level, std::string_view target, std::string_view message);

// make_message() (returning something convertible to std::string) runs only
// when the record will be delivered.
template <class MakeMessage>
void log_at(LogLevel level, std::string_view target, MakeMessage&& make_message) {
    if (!log_enabled(level)) return;
    const std::string message(std::forward<MakeMessage>(make_message)());
    write_log(level, target, message);
}

template <class F>
void log_error(std::string_view target, F&& f) {
    log_at(LogLevel::Error, target, std::forward<F>(f));
}
template <class F>
void log_warn(std::string_view target, F&& f) {
    log_at(LogLevel::Warn, target, std::forward<F>(f));
}
template <class F>
void log_info(std::string_view target, F&& f) {
    log_at(LogLevel::Info, target, std::forward<F>(f));
}
template <class F>
void log_debug(std::string_view target, F&& f) {
    log_at(LogLevel::Debug, target, std::forward<F>(f));
}
template <class F>
void log_trace(std::string_view target, F&& f) {
    log_at(LogLevel::Trace, target, std::forward<F>(f));
}

}  // namespace support
