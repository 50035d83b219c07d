#include "plugins/updater/page_commands.hpp"

#include <optional>
#include <tuple>

#include "plugins/updater/page_resources.hpp"

namespace updater {

namespace {

// The values of every read, or the error of the first that failed: the page hears about the
// arguments in the order the command lists them. Reads only look at the payload, so reading
// them all before looking at the results changes nothing.
template <class... Read>
std::expected<std::tuple<typename Read::value_type...>, std::string> all_args(Read... reads) {
    std::optional<std::string> error;
    ((!error && !reads ? void(error = reads.error()) : void()), ...);  // left to right
    if (error) return std::unexpected(std::move(*error));
    return std::tuple<typename Read::value_type...>(std::move(*reads)...);
}

}  // namespace

void check_command(shell::Invoke call) {
    shell::ArgReader args("check", call.message.payload, call.webview);
    auto read = all_args(args.optional_pairs("headers"), args.optional_u64("timeout"), args.optional_string("proxy"),
                         args.optional_string("target"));
    if (!read) return call.resolver.reject(read.error());
    auto& [headers, timeout, proxy, target] = *read;

    CheckOptions options{std::move(headers), timeout, std::move(proxy), std::move(target)};
    auto result = check_for_page(call.app, call.webview, std::move(options));
    if (!result) return call.resolver.reject(serialize_updater_error(result.error()));
    if (!*result) return call.resolver.resolve(nullptr);
    call.resolver.resolve_text(write_update_metadata(**result));
}

void download_command(shell::Invoke call) {
    shell::ArgReader args("download", call.message.payload, call.webview);
    auto read = all_args(args.required_u32("rid"), args.required_channel("onEvent"), args.optional_pairs("headers"),
                         args.optional_u64("timeout"));
    if (!read) return call.resolver.reject(read.error());
    const auto& [rid, on_event, headers, timeout] = *read;

    auto result = download_for_page(*call.webview, rid, on_event, headers, timeout);
    if (!result) return call.resolver.reject(serialize_updater_error(result.error()));
    call.resolver.resolve(*result);
}

// Both end the process when the installer starts, so they only ever answer with an error.
void install_command(shell::Invoke call) {
    shell::ArgReader args("install", call.message.payload, call.webview);
    auto read = all_args(args.required_u32("updateRid"), args.required_u32("bytesRid"),
                         args.optional_bool("restartAfterInstall"));
    if (!read) return call.resolver.reject(read.error());
    const auto& [update_rid, bytes_rid, restart] = *read;

    auto error = install_for_page(*call.webview, update_rid, bytes_rid, restart);
    call.resolver.reject(serialize_updater_error(error));
}

void download_and_install_command(shell::Invoke call) {
    shell::ArgReader args("download_and_install", call.message.payload, call.webview);
    auto read = all_args(args.required_u32("rid"), args.required_channel("onEvent"), args.optional_pairs("headers"),
                         args.optional_u64("timeout"), args.optional_bool("restartAfterInstall"));
    if (!read) return call.resolver.reject(read.error());
    const auto& [rid, on_event, headers, timeout, restart] = *read;

    auto error = download_and_install_for_page(*call.webview, rid, on_event, headers, timeout, restart);
    call.resolver.reject(serialize_updater_error(error));
}

}  // namespace updater
