/*
 * Turns page invocations into calls of the update stages. Each command reads its arguments from
 * the payload in a fixed order and rejects with the reader's error at the first one that fails. It
 * then hands the values to check_for_update, download_for_page, install_for_page or
 * download_and_install_for_page. Stage failures reach the page as the JSON string from
 * serialize_updater_error. Updates and downloaded bytes are named here only by resource ids (rid,
 * updateRid, bytesRid).
 */
#include "plugins/updater/commands.hpp"

#include "plugins/updater/check.hpp"
#include "plugins/updater/download.hpp"
#include "plugins/updater/install_commands.hpp"

namespace updater {

// The check result has three outcomes: an error rejects, an empty value resolves with null, and a
// present update resolves with the text from write_update_metadata rather than with a JSON value.
void check_command(shell::Invoke call) {
    shell::ArgReader args("check", call.message.payload, call.webview);
    CheckOptions options;
    auto headers = args.optional_pairs("headers");
    if (!headers) return call.resolver.reject(headers.error());
    auto timeout = args.optional_u64("timeout");
    if (!timeout) return call.resolver.reject(timeout.error());
    auto proxy = args.optional_string("proxy");
    if (!proxy) return call.resolver.reject(proxy.error());
    auto target = args.optional_string("target");
    if (!target) return call.resolver.reject(target.error());
    options.headers = std::move(*headers);
    options.timeout_ms = *timeout;
    options.proxy = std::move(*proxy);
    options.target = std::move(*target);

    auto result = check_for_update(call.app, call.webview, std::move(options));
    if (!result) return call.resolver.reject(serialize_updater_error(result.error()));
    if (!*result) return call.resolver.resolve(nullptr);
    call.resolver.resolve_text(write_update_metadata(**result));
}

// rid and onEvent are required, while headers and timeout are optional and passed on as read.
// Whatever download_for_page returns on success becomes the resolved value.
void download_command(shell::Invoke call) {
    shell::ArgReader args("download", call.message.payload, call.webview);
    auto rid = args.required_u32("rid");
    if (!rid) return call.resolver.reject(rid.error());
    auto on_event = args.required_channel("onEvent");
    if (!on_event) return call.resolver.reject(on_event.error());
    auto headers = args.optional_pairs("headers");
    if (!headers) return call.resolver.reject(headers.error());
    auto timeout = args.optional_u64("timeout");
    if (!timeout) return call.resolver.reject(timeout.error());

    auto result = download_for_page(*call.webview, *rid, *on_event, *headers, *timeout);
    if (!result) return call.resolver.reject(serialize_updater_error(result.error()));
    call.resolver.resolve(*result);
}

// Both end the process when the installer starts, so they only ever answer with an error.
void install_command(shell::Invoke call) {
    shell::ArgReader args("install", call.message.payload, call.webview);
    auto update_rid = args.required_u32("updateRid");
    if (!update_rid) return call.resolver.reject(update_rid.error());
    auto bytes_rid = args.required_u32("bytesRid");
    if (!bytes_rid) return call.resolver.reject(bytes_rid.error());
    auto restart = args.optional_bool("restartAfterInstall");
    if (!restart) return call.resolver.reject(restart.error());

    // The stage returns a plain UpdaterError, not an expected, so whatever comes back is rejected;
    // restartAfterInstall goes to it exactly as read.
    auto error = install_for_page(*call.webview, *update_rid, *bytes_rid, *restart);
    call.resolver.reject(serialize_updater_error(error));
}

void download_and_install_command(shell::Invoke call) {
    shell::ArgReader args("download_and_install", call.message.payload, call.webview);
    auto rid = args.required_u32("rid");
    if (!rid) return call.resolver.reject(rid.error());
    auto on_event = args.required_channel("onEvent");
    if (!on_event) return call.resolver.reject(on_event.error());
    auto headers = args.optional_pairs("headers");
    if (!headers) return call.resolver.reject(headers.error());
    auto timeout = args.optional_u64("timeout");
    if (!timeout) return call.resolver.reject(timeout.error());
    auto restart = args.optional_bool("restartAfterInstall");
    if (!restart) return call.resolver.reject(restart.error());

    // The arguments are those of download_command plus restartAfterInstall. The one stage call
    // covers both steps, so no bytesRid is asked for.
    auto error = download_and_install_for_page(*call.webview, *rid, *on_event, *headers, *timeout, *restart);
    call.resolver.reject(serialize_updater_error(error));
}

}  // namespace updater
