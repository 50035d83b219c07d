#include "tools/context_writer.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <string_view>

#include "support/text.hpp"
#include "tools/cpp_literal.hpp"
#include "tools/json_keys.hpp"

namespace tools {

namespace {

using nlohmann::json;
using Error = std::runtime_error;

std::string text_at(const json& object, const char* key, const std::string& what, bool required) {
    if (!object.contains(key)) {
        if (required) throw Error(what + " lacks \"" + key + "\"");
        return {};
    }
    if (!object[key].is_string()) throw Error(what + " \"" + key + "\" must be a text");
    return object[key].get<std::string>();
}

std::vector<std::string> texts_at(const json& object, const char* key, const std::string& what) {
    std::vector<std::string> out;
    if (!object.contains(key)) return out;
    const json& list = object[key];
    if (!list.is_array()) throw Error(what + " \"" + key + "\" must be a list of texts");
    for (const auto& item : list) {
        if (!item.is_string()) throw Error(what + " \"" + key + "\" must be a list of texts");
        out.push_back(item.get<std::string>());
    }
    return out;
}

// ---- window records -------------------------------------------------------

enum class Kind { Text, Bool, Number, OptionalText, OptionalBool, OptionalNumber, Color, TitleBar, ScrollBar };

struct WindowKey {
    std::string_view key;
    Kind kind;
};

// The keys of the shell's window record, in the order they are written.
constexpr auto kWindowKeys = std::to_array<WindowKey>({
    {"label", Kind::Text},
    {"create", Kind::Bool},
    {"url", Kind::Text},
    {"title", Kind::Text},
    {"width", Kind::Number},
    {"height", Kind::Number},
    {"x", Kind::OptionalNumber},
    {"y", Kind::OptionalNumber},
    {"minWidth", Kind::OptionalNumber},
    {"minHeight", Kind::OptionalNumber},
    {"maxWidth", Kind::OptionalNumber},
    {"maxHeight", Kind::OptionalNumber},
    {"preventOverflow", Kind::OptionalBool},
    {"center", Kind::Bool},
    {"resizable", Kind::Bool},
    {"maximizable", Kind::Bool},
    {"minimizable", Kind::Bool},
    {"closable", Kind::Bool},
    {"decorations", Kind::Bool},
    {"shadow", Kind::Bool},
    {"visible", Kind::Bool},
    {"focus", Kind::Bool},
    {"focusable", Kind::Bool},
    {"dragDropEnabled", Kind::Bool},
    {"browserAcceleratorKeys", Kind::Bool},
    {"allowLinkPreview", Kind::Bool},
    {"generalAutofillEnabled", Kind::Bool},
    {"backgroundColor", Kind::Color},
    {"fullscreen", Kind::Bool},
    {"maximized", Kind::Bool},
    {"transparent", Kind::Bool},
    {"alwaysOnTop", Kind::Bool},
    {"alwaysOnBottom", Kind::Bool},
    {"visibleOnAllWorkspaces", Kind::Bool},
    {"skipTaskbar", Kind::Bool},
    {"contentProtected", Kind::Bool},
    {"noRedirectionBitmap", Kind::Bool},
    {"hiddenTitle", Kind::Bool},
    {"acceptFirstMouse", Kind::Bool},
    {"incognito", Kind::Bool},
    {"zoomHotkeysEnabled", Kind::Bool},
    {"browserExtensionsEnabled", Kind::Bool},
    {"useHttpsScheme", Kind::Bool},
    {"javascriptDisabled", Kind::Bool},
    {"disableInputAccessoryView", Kind::Bool},
    {"limitNavigationsToAppBoundDomains", Kind::Bool},
    {"titleBarStyle", Kind::TitleBar},
    {"scrollBarStyle", Kind::ScrollBar},
    {"userAgent", Kind::OptionalText},
    {"windowClassname", Kind::OptionalText},
    {"theme", Kind::OptionalText},
    {"tabbingIdentifier", Kind::OptionalText},
    {"additionalBrowserArgs", Kind::OptionalText},
    {"parent", Kind::OptionalText},
    {"proxyUrl", Kind::OptionalText},
    {"dataDirectory", Kind::OptionalText},
    {"devtools", Kind::OptionalBool},
    {"backgroundThrottling", Kind::OptionalBool},
});

const WindowKey* find_window_key(std::string_view key) {
    for (const auto& entry : kWindowKeys)
        if (entry.key == key) return &entry;
    return nullptr;
}

// "min-width" -> "minWidth"; the reader accepts both forms.
std::string camel_case(std::string_view key) {
    std::string out;
    bool upper = false;
    for (char c : key) {
        if (c == '-') {
            upper = true;
            continue;
        }
        out.push_back(upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
        upper = false;
    }
    return out;
}

std::string snake_case(std::string_view key) {
    std::string out;
    for (char c : key) {
        if (c >= 'A' && c <= 'Z') {
            out.push_back('_');
            out.push_back(static_cast<char>(c - 'A' + 'a'));
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// "#rrggbb" or "#rrggbbaa".
std::array<int, 4> parse_color(const std::string& text, const std::string& what) {
    if ((text.size() != 7 && text.size() != 9) || text[0] != '#')
        throw Error(what + " must be \"#rrggbb\" or \"#rrggbbaa\"");
    std::array<int, 4> rgba{0, 0, 0, 255};
    for (std::size_t i = 0; i * 2 + 1 < text.size(); ++i) {
        const auto high = support::hex_digit_value(text[1 + i * 2]), low = support::hex_digit_value(text[2 + i * 2]);
        if (!high || !low) throw Error(what + " must be \"#rrggbb\" or \"#rrggbbaa\"");
        rgba[i] = *high * 16 + *low;
    }
    return rgba;
}

// Checks one window record and gives it back with camel-case keys.
json read_window(const json& window, std::size_t index) {
    const std::string what = "window " + std::to_string(index);
    if (!window.is_object()) throw Error(what + " must be an object");
    json out = json::object();
    for (const auto& [raw_key, value] : window.items()) {
        const std::string key = camel_case(raw_key);
        const WindowKey* entry = find_window_key(key);
        if (!entry) throw Error(what + " has an unknown key \"" + raw_key + "\"");
        if (out.contains(key)) throw Error(what + " sets \"" + key + "\" twice");
        const std::string field = what + " \"" + key + "\"";
        switch (entry->kind) {
            case Kind::Text:
            case Kind::OptionalText:
                if (!value.is_string()) throw Error(field + " must be a text");
                break;
            case Kind::Bool:
            case Kind::OptionalBool:
                if (!value.is_boolean()) throw Error(field + " must be true or false");
                break;
            case Kind::Number:
            case Kind::OptionalNumber:
                if (!value.is_number()) throw Error(field + " must be a number");
                break;
            case Kind::Color:
                if (!value.is_string()) throw Error(field + " must be a text");
                parse_color(value.get<std::string>(), field);
                break;
            case Kind::TitleBar:
                if (value != "Visible" && value != "Transparent" && value != "Overlay")
                    throw Error(field + " must be \"Visible\", \"Transparent\" or \"Overlay\"");
                break;
            case Kind::ScrollBar:
                if (value != "default" && value != "fluentOverlay")
                    throw Error(field + " must be \"default\" or \"fluentOverlay\"");
                break;
        }
        out[key] = value;
    }
    return out;
}

// ---- code output -----------------------------------------------------------

class Code {
public:
    void line(std::string_view text = {}) {
        if (!text.empty()) out_.append(indent_, ' ');
        out_ += text;
        out_ += '\n';
    }
    void open(std::string_view text) {
        line(text);
        indent_ += 4;
    }
    void close(std::string_view text = "}") {
        indent_ -= 4;
        line(text);
    }
    std::string here() const { return std::string(indent_, ' '); }
    std::string pad() const { return std::string(indent_ + 4, ' '); }
    std::string bytes(std::span<const std::uint8_t> data) const { return byte_array(data, pad(), here()); }
    std::string literal(std::string_view text) const { return string_literal(text, pad()); }
    std::string take() { return std::move(out_); }

private:
    std::string out_;
    int indent_ = 0;
};

std::string number_literal(const json& value) {
    if (value.is_number_unsigned()) return "std::uint64_t{" + std::to_string(value.get<std::uint64_t>()) + "ULL}";
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        // The lowest value has no literal of its own.
        if (number == INT64_MIN) return "std::int64_t{INT64_MIN}";
        return "std::int64_t{" + std::to_string(number) + "LL}";
    }
    return double_literal(value.get<double>());
}

// An expression that makes the value; members keep the value's order.
std::string json_expression(const Code& code, const json& value) {
    switch (value.type()) {
        case json::value_t::null: return "nullptr";
        case json::value_t::boolean: return value.get<bool>() ? "true" : "false";
        case json::value_t::string: return code.literal(value.get<std::string>());
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
        case json::value_t::number_float: return number_literal(value);
        case json::value_t::object: {
            if (value.empty()) return "nlohmann::json::object()";
            std::string out = "nlohmann::json::object({";
            bool first = true;
            for (const auto& [key, member] : value.items()) {
                out += first ? "{" : ", {";
                out += code.literal(key) + ", " + json_expression(code, member) + "}";
                first = false;
            }
            return out + "})";
        }
        case json::value_t::array: {
            if (value.empty()) return "nlohmann::json::array()";
            std::string out = "nlohmann::json::array({";
            bool first = true;
            for (const auto& member : value) {
                if (!first) out += ", ";
                out += json_expression(code, member);
                first = false;
            }
            return out + "})";
        }
        default: throw Error("the plugin configuration holds a value that JSON text cannot");
    }
}

// One window record as designated initialisers; absent keys keep the record's defaults.
void write_window(Code& code, const json& window) {
    code.open("{");
    for (const auto& entry : kWindowKeys) {
        if (!window.contains(entry.key)) continue;
        const json& value = window[std::string(entry.key)];
        const std::string target = "." + snake_case(entry.key) + " = ";
        switch (entry.kind) {
            case Kind::Text:
            case Kind::OptionalText: code.line(target + code.literal(value.get<std::string>()) + ","); break;
            case Kind::Bool:
            case Kind::OptionalBool: code.line(target + (value.get<bool>() ? "true," : "false,")); break;
            case Kind::Number:
            case Kind::OptionalNumber: code.line(target + double_literal(value.get<double>()) + ","); break;
            case Kind::Color: {
                const auto rgba = parse_color(value.get<std::string>(), "");
                code.line(target + "shell::Color{" + std::to_string(rgba[0]) + ", " + std::to_string(rgba[1]) + ", " +
                          std::to_string(rgba[2]) + ", " + std::to_string(rgba[3]) + "},");
                break;
            }
            case Kind::TitleBar: code.line(target + "shell::TitleBarStyle::" + value.get<std::string>() + ","); break;
            case Kind::ScrollBar:
                code.line(target + (value == "default" ? "shell::ScrollBarStyle::Default,"
                                                       : "shell::ScrollBarStyle::FluentOverlay,"));
                break;
        }
    }
    code.close("},");
}

// Defines a table of texts under `name` and gives the name back; an empty list
// needs no table and is "{}".
std::string write_texts(Code& code, const std::string& name, const std::vector<std::string>& items) {
    if (items.empty()) return "{}";
    std::string out = "constexpr std::string_view " + name + "[] = {";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + code.literal(items[i]);
    code.line(out + "};");
    return name;
}

std::string write_windows(Code& code, const std::vector<json>& windows) {
    if (windows.empty()) return "{}";
    code.open("const shell::WindowConfig kWindows[] = {");
    for (const auto& window : windows) write_window(code, window);
    code.close("};");
    return "kWindows";
}

std::string write_plugins(Code& code, const json& plugins) {
    if (plugins.empty()) return "{}";
    code.open("const PluginTable kPlugins[] = {");
    for (const auto& [name, value] : plugins.items())
        code.line("{" + code.literal(name) + ", " + json_expression(code, value) + "},");
    code.close("};");
    return "kPlugins";
}

std::string write_manifests(Code& code, const Manifests& manifests) {
    if (manifests.empty()) return "{}";
    std::vector<std::string> rows;
    for (const auto& [name, manifest] : manifests) {
        const std::string prefix = "kManifest" + std::to_string(rows.size());
        const std::string members = write_texts(code, prefix + "Default", manifest.default_members);
        const std::string commands = write_texts(code, prefix + "Commands", manifest.commands);
        rows.push_back("{" + code.literal(name) + ", " + members + ", " + commands + "},");
    }
    code.open("constexpr ManifestTable kManifests[] = {");
    for (const auto& row : rows) code.line(row);
    code.close("};");
    return "kManifests";
}

std::string write_grant_table(Code& code, const std::map<std::string, std::vector<Grant>>& table,
                              const std::string& name) {
    if (table.empty()) return "{}";
    std::vector<std::string> rows;
    for (const auto& [address, grants] : table) {
        const std::string prefix = name + std::to_string(rows.size());
        std::string list = "{}";
        if (!grants.empty()) {
            list = prefix + "Windows";
            std::string patterns = "constexpr std::span<const std::string_view> " + list + "[] = {";
            for (std::size_t i = 0; i < grants.size(); ++i) {
                const std::string windows =
                    write_texts(code, prefix + "Grant" + std::to_string(i) + "Windows", grants[i].window_patterns);
                patterns += (i ? ", " : "") + windows;
            }
            code.line(patterns + "};");
        }
        rows.push_back("{" + code.literal(address) + ", " + list + "},");
    }
    code.open("constexpr GrantTable " + name + "[] = {");
    for (const auto& row : rows) code.line(row);
    code.close("};");
    return name;
}

// Defines the scripts every page gets, each with its length so a script may hold any byte,
// and gives the table's name back; no scripts need no table and are "{}".
std::string write_global_scripts(Code& code, const std::vector<std::string>& scripts) {
    if (scripts.empty()) return "{}";
    std::string list = "constexpr std::string_view kGlobalScripts[] = {";
    for (std::size_t i = 0; i < scripts.size(); ++i) {
        const std::string name = "kGlobalScript" + std::to_string(i);
        code.line("constexpr char " + name + "[] = " + code.literal(scripts[i]) + ";");
        list += (i ? ", {" : "{") + name + ", sizeof " + name + " - 1}";
    }
    code.line(list + "};");
    return "kGlobalScripts";
}

}  // namespace

AppConfigData read_app_config(const json& config) {
    check_keys(config, {"productName", "version", "identifier", "app", "build", "bundle", "package", "plugins"},
               "the configuration");
    AppConfigData data;
    data.product_name = text_at(config, "productName", "the configuration", true);
    data.version = text_at(config, "version", "the configuration", true);
    data.identifier = text_at(config, "identifier", "the configuration", true);

    const json app = config.value("app", json::object());
    check_keys(app, {"windows", "security", "withGlobalCorvane"}, "\"app\"");
    if (app.contains("windows")) {
        if (!app["windows"].is_array()) throw Error("\"app\" \"windows\" must be a list");
        std::set<std::string> labels;
        for (const auto& window : app["windows"]) {
            data.windows.push_back(read_window(window, data.windows.size()));
            const std::string label = data.windows.back().value("label", std::string("main"));
            if (!labels.insert(label).second) throw Error("two windows have the label \"" + label + "\"");
        }
    }
    if (app.contains("withGlobalCorvane")) {
        if (!app["withGlobalCorvane"].is_boolean()) throw Error("\"app\" \"withGlobalCorvane\" must be true or false");
        data.with_global_api = app["withGlobalCorvane"].get<bool>();
    }
    const json security = app.value("security", json::object());
    check_keys(security, {"csp"}, "\"security\"");
    if (security.contains("csp")) {
        std::string policy;
        for (const auto& directive : texts_at(security, "csp", "\"security\"")) {
            if (directive.find(';') != std::string::npos) throw Error("a policy directive holds a \";\"");
            if (!policy.empty()) policy += "; ";
            policy += directive;
        }
        data.csp = policy;
    }

    const json build = config.value("build", json::object());
    check_keys(build, {"frontendDist"}, "\"build\"");
    data.frontend_dist = text_at(build, "frontendDist", "\"build\"", true);

    const json bundle = config.value("bundle", json::object());
    check_keys(bundle, {"icon"}, "\"bundle\"");
    data.icons = texts_at(bundle, "icon", "\"bundle\"");

    const json package = config.value("package", json::object());
    check_keys(package, {"authors", "description", "packageName"}, "\"package\"");
    data.package.authors = text_at(package, "authors", "\"package\"", false);
    data.package.description = text_at(package, "description", "\"package\"", false);
    data.package.package_name = text_at(package, "packageName", "\"package\"", false);

    if (config.contains("plugins")) {
        if (!config["plugins"].is_object()) throw Error("\"plugins\" must be an object");
        data.plugins = config["plugins"];
    }
    return data;
}

std::string context_source(const ContextSourceInput& input) {
    const AppConfigData& config = input.config;
    Code code;
    code.line("// Generated from " + input.origin + " by ovalin_context_generator. Do not edit.");
    code.line("#include <cstdint>");
    code.line("#include <span>");
    code.line("#include <string_view>");
    code.line();
    code.line("#include <nlohmann/json.hpp>");
    code.line();
    code.line("#include \"shell/context.hpp\"");
    code.line("#include \"tools/context_tables.hpp\"");
    code.line();
    code.line("namespace app {");
    code.line();
    code.line("namespace {");
    const std::string scripts = write_global_scripts(code, input.global_scripts);
    if (input.icon) code.line("constexpr std::uint8_t kDefaultWindowIcon[] = " + code.bytes(input.icon->rgba) + ";");
    const std::string windows = write_windows(code, config.windows);
    const std::string icons = write_texts(code, "kIcons", config.icons);
    const std::string plugins = write_plugins(code, config.plugins);
    const std::string manifests = write_manifests(code, input.manifests);
    const std::string grants = write_grant_table(code, input.grants.grants, "kGrants");
    const std::string denials = write_grant_table(code, input.grants.denials, "kDenials");
    code.line("}  // namespace");
    code.line();

    code.open("const ContextTables context_tables{");
    code.line(".product_name = " + code.literal(config.product_name) + ",");
    code.line(".version = " + code.literal(config.version) + ",");
    code.line(".identifier = " + code.literal(config.identifier) + ",");
    code.line(".windows = " + windows + ",");
    if (config.csp) code.line(".csp = " + code.literal(*config.csp) + ",");
    code.line(std::string(".with_global_api = ") + (config.with_global_api ? "true," : "false,"));
    code.line(".frontend_dist = " + code.literal(config.frontend_dist) + ",");
    code.line(".icons = " + icons + ",");
    code.line(".authors = " + code.literal(config.package.authors) + ",");
    code.line(".description = " + code.literal(config.package.description) + ",");
    code.line(".package_name = " + code.literal(config.package.package_name) + ",");
    code.line(".plugins = " + plugins + ",");
    if (input.icon)
        code.line(".default_window_icon = IconTable{kDefaultWindowIcon, " + std::to_string(input.icon->width) + ", " +
                  std::to_string(input.icon->height) + "},");
    code.line(".manifests = " + manifests + ",");
    code.line(".grants = " + grants + ",");
    code.line(".denials = " + denials + ",");
    code.line(".global_scripts = " + scripts + ",");
    code.close("};");
    code.line();
    code.line("}  // namespace app");
    return code.take();
}

std::string assets_source(const std::vector<PageFile>& files, std::string_view origin) {
    Code code;
    code.line("// Generated from the page folder of " + std::string(origin) +
              " by ovalin_context_generator. Do not edit.");
    code.line("#include <cstdint>");
    code.line("#include <span>");
    code.line();
    code.line("#include \"shell/embedded_assets.hpp\"");
    code.line("#include \"tools/generated_context.hpp\"");
    code.line();
    code.line("namespace app {");
    code.line();
    code.line("namespace {");
    for (std::size_t i = 0; i < files.size(); ++i) {
        code.line("// " + files[i].key + ": " + std::to_string(files[i].decoded_size) + " bytes, " +
                  std::to_string(files[i].compressed.size()) + " stored");
        code.line("constexpr std::uint8_t kFile" + std::to_string(i) + "[] = " + code.bytes(files[i].compressed) + ";");
    }
    if (!files.empty()) {
        code.open("constexpr shell::EmbeddedFile kCompressedFiles[] = {");
        for (std::size_t i = 0; i < files.size(); ++i)
            code.line("{" + code.literal(files[i].key) + ", kFile" + std::to_string(i) + "},");
        code.close("};");
    }

    std::vector<const PageFile*> scripts, pages;
    for (const auto& file : files) {
        if (file.key.ends_with(".js")) scripts.push_back(&file);
        if (file.key.ends_with(".html")) pages.push_back(&file);
    }
    if (!scripts.empty()) {
        code.open("constexpr shell::EmbeddedHashSource kGlobalScriptHashes[] = {");
        for (const PageFile* file : scripts)
            code.line("{shell::HashKind::Script, " + code.literal(file->hash_source) + "},  // " + file->key);
        code.close("};");
    }
    // The pages carry no inline scripts or styles, so their own lists are empty.
    if (!pages.empty()) {
        code.open("constexpr shell::EmbeddedPageHashes kPageHashes[] = {");
        for (const PageFile* file : pages) code.line("{" + code.literal(file->key) + ", {}},");
        code.close("};");
    }
    code.line("}  // namespace");
    code.line();
    code.line(std::string("const std::span<const shell::EmbeddedFile> compressed_files = ") +
              (files.empty() ? "{};" : "kCompressedFiles;"));
    code.line(std::string("const std::span<const shell::EmbeddedHashSource> global_script_hashes = ") +
              (scripts.empty() ? "{};" : "kGlobalScriptHashes;"));
    code.line(std::string("const std::span<const shell::EmbeddedPageHashes> page_hashes = ") +
              (pages.empty() ? "{};" : "kPageHashes;"));
    code.line();
    code.line("}  // namespace app");
    return code.take();
}

}  // namespace tools
