/*
 * Holds the process-wide log level and sink and hands records to the sink. The level and a
 * has-sink flag are atomics, so log_enabled filters without locking. The sink sits behind a mutex
 * as a shared_ptr, and write_log copies that pointer, so a record finishes on the sink it started
 * with even when set_log_sink replaces it meanwhile.
 */
#include "support/log.hpp"

#include <atomic>
#include <memory>
#include <mutex>

namespace support {
namespace {

std::atomic<LogLevel> g_max_level{LogLevel::Off};
std::atomic<bool> g_has_sink{false};
std::mutex g_sink_mutex;
std::shared_ptr<const LogSink> g_sink;  // guarded by g_sink_mutex

}  // namespace

void set_max_log_level(LogLevel level) noexcept { g_max_level.store(level, std::memory_order_relaxed); }

LogLevel max_log_level() noexcept { return g_max_level.load(std::memory_order_relaxed); }

void set_log_sink(LogSink sink) {
    std::shared_ptr<const LogSink> next;
    // An empty function leaves next null, which removes the sink and clears g_has_sink.
    if (sink) next = std::make_shared<const LogSink>(std::move(sink));
    std::lock_guard lock(g_sink_mutex);
    g_has_sink.store(next != nullptr, std::memory_order_relaxed);
    g_sink = std::move(next);
}

bool log_enabled(LogLevel level) noexcept {
    return level != LogLevel::Off && level <= max_log_level() && g_has_sink.load(std::memory_order_relaxed);
}

void write_log(LogLevel level, std::string_view target, std::string_view message) {
    if (!log_enabled(level)) return;
    std::shared_ptr<const LogSink> sink;
    {
        std::lock_guard lock(g_sink_mutex);
        sink = g_sink;
    }
    // Called without the lock so a sink may log or swap sinks itself.
    if (sink) (*sink)(LogRecord{level, target, message});
}

}  // namespace support
