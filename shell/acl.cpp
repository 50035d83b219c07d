/*
 * Decides whether a caller may run a command, using globs over page URLs and webview and window
 * labels. When configured so, decide first lets local calls to application commands through
 * unchecked. It then refuses on any matching denial, and after that collects the grants whose
 * origin and labels both match. The channel-fetch command is never refused.
 */
#include "shell/acl.hpp"

namespace shell {

// '?' matches one character and '*' any run; on a mismatch the scan goes back to the last '*' and
// lets it take one more character, so "a*c" against "abbc" retries at t=2 and t=3 before 'c'
// matches.
bool glob_match(const std::string& pattern, const std::string& text) {
    std::size_t p = 0, t = 0, star = std::string::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (star != std::string::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Trailing stars match nothing, so "ab*" matches "ab".
    return p == pattern.size();
}

std::string not_allowed_message(const std::string& command) { return "Command " + command + " not allowed by ACL"; }

std::string not_found_message(const std::string& command) { return "Command " + command + " not found"; }

AccessAuthority::AccessAuthority(ManifestTable manifests, ResolvedAccess access)
    : manifests_(std::move(manifests)), access_(std::move(access)) {}

namespace {

bool origin_matches(const GrantOrigin& origin, const CallerInfo& caller) {
    if (origin.kind == OriginKind::Local) return caller.local;
    // A remote origin never matches a local caller, whatever its URL.
    return !caller.local && glob_match(origin.url_pattern, caller.page_url);
}

bool labels_match(const CommandGrant& grant, const CallerInfo& caller) {
    for (const auto& pattern : grant.webview_patterns)
        if (glob_match(pattern, caller.webview_label)) return true;
    for (const auto& pattern : grant.window_patterns)
        if (glob_match(pattern, caller.window_label)) return true;
    // A grant with no label patterns matches no caller.
    return false;
}

}  // namespace

std::expected<AccessAuthority::Decision, std::string> AccessAuthority::decide(const std::string& command,
                                                                              const CallerInfo& caller) const {
    if (!command.starts_with("plugin:") && caller.local && !access_.check_app_commands)
        return Decision{.checked = false, .grants = {}};

    // The channel-fetch command proceeds even when refused.
    const bool exempt = command == kChannelFetchCommand;
    if (auto denied = access_.denials.find(command); denied != access_.denials.end()) {
        // A denial needs only a matching origin; labels are not checked.
        for (const auto& grant : denied->second)
            if (origin_matches(grant.origin, caller))
                return exempt ? Decision{}
                              : std::expected<Decision, std::string>(std::unexpected(not_allowed_message(command)));
    }

    Decision decision;
    if (auto granted = access_.grants.find(command); granted != access_.grants.end()) {
        for (const auto& grant : granted->second)
            if (origin_matches(grant.origin, caller) && labels_match(grant, caller)) decision.grants.push_back(grant);
    }
    if (decision.grants.empty() && !exempt) return std::unexpected(not_allowed_message(command));
    return decision;
}

}  // namespace shell
