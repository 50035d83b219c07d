// Build-time generator of the compiled-in Context: reads the application
// configuration, the permission data, the capabilities, the page folder and the
// global scripts, and writes the C++ that builds the Context and the asset tables.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/context_writer.hpp"
#include "tools/page_assets.hpp"
#include "tools/permission_data.hpp"

namespace fs = std::filesystem;

namespace {

// The default window icon, at the standard icon size of the platform.
constexpr int kIconSize = 32;

// config, permissions and out are required; capability and global-script files may repeat or be
// absent, and they keep the order in which they were given.
struct Options {
    fs::path config;
    fs::path permissions;
    std::vector<fs::path> capabilities;
    std::vector<fs::path> global_scripts;
    fs::path out;
};

void usage() {
    std::cerr << "usage: ovalin_context_generator --config FILE --permissions FILE --capability FILE... "
                 "--global-script FILE... --out DIR\n";
}

std::string read_text(const fs::path& file) {
    // Binary mode keeps the bytes unchanged, with no newline translation, both for comparing
    // outputs and for embedding scripts.
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

nlohmann::json read_json(const fs::path& file) {
    try {
        // JSON errors are rethrown as runtime_error prefixed with the file path, so main's single
        // catch can tell which input failed.
        return nlohmann::json::parse(read_text(file));
    } catch (const nlohmann::json::exception& e) {
        throw std::runtime_error(file.string() + ": " + e.what());
    }
}

// Writes only when the text changed, so an unchanged result does not rebuild.
void write_if_changed(const fs::path& file, const std::string& text) {
    // This overload of exists takes an error code, so a failed check counts as the file being
    // absent instead of throwing.
    std::error_code ec;
    if (fs::exists(file, ec)) {
        try {
            // An existing file that cannot be read is simply rewritten.
            if (read_text(file) == text) return;
        } catch (const std::runtime_error&) {
        }
    }
    // The text goes to a sibling .tmp file and is then renamed over the target, so a failed write
    // leaves the previous output in place.
    const fs::path temporary = file.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out) throw std::runtime_error("cannot write " + temporary.string());
    }
    // The stream was closed at the end of the inner block, so the temporary file is complete
    // before it is renamed.
    fs::rename(temporary, file);
}

std::optional<Options> parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Every flag takes a value; for example "--config a.json --out" reaches i=3 with argc=4
        // and returns nullopt. If a single flag is repeated, the last value wins.
        if (i + 1 >= argc) return std::nullopt;
        const fs::path value = argv[++i];
        if (arg == "--config")
            options.config = value;
        else if (arg == "--permissions")
            options.permissions = value;
        else if (arg == "--capability")
            options.capabilities.push_back(value);
        else if (arg == "--global-script")
            options.global_scripts.push_back(value);
        else if (arg == "--out")
            options.out = value;
        else
            return std::nullopt;
    }
    if (options.config.empty() || options.permissions.empty() || options.out.empty()) return std::nullopt;
    return options;
}

void run(const Options& options) {
    const fs::path config_dir = options.config.parent_path();
    const tools::AppConfigData config = [&] {
        try {
            return tools::read_app_config(read_json(options.config));
        } catch (const std::runtime_error& e) {
            throw std::runtime_error(options.config.string() + ": " + e.what());
        }
    }();

    tools::Manifests manifests;
    try {
        // Permissions must be read before capabilities, because each capability is resolved
        // against these manifests into the one shared grants accumulator, in command-line order.
        manifests = tools::read_permission_data(read_json(options.permissions));
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(options.permissions.string() + ": " + e.what());
    }
    tools::ResolvedGrants grants;
    for (const auto& file : options.capabilities) {
        try {
            tools::resolve_capability(manifests, read_json(file), grants);
        } catch (const std::runtime_error& e) {
            throw std::runtime_error(file.string() + ": " + e.what());
        }
    }

    std::vector<std::string> scripts;
    for (const auto& file : options.global_scripts) scripts.push_back(read_text(file));

    // The page folder is resolved relative to the configuration file's directory.
    const auto files = tools::read_page_folder(config_dir / config.frontend_dist);

    // The first PNG of the bundle's icon list; without one the Context has no icon.
    std::optional<tools::RgbaImage> icon;
    // Only the first PNG is tried; the loop breaks even if loading fails, so a later PNG is never
    // used as a fallback.
    for (const auto& name : config.icons) {
        if (fs::path(name).extension() != ".png") continue;
        std::string error;
        icon = tools::load_icon(config_dir / name, kIconSize, error);
        if (!icon)
            std::cerr << "warning: no default window icon: " << (config_dir / name).string() << ": " << error << "\n";
        break;
    }

    // Only the configuration file's name is recorded, and it appears in the header comments of the
    // generated files.
    const std::string origin = options.config.filename().string();
    fs::create_directories(options.out);
    write_if_changed(options.out / "generated_context.cpp",
                     tools::context_source({config, manifests, grants, scripts, icon, origin}));
    write_if_changed(options.out / "generated_assets.cpp", tools::assets_source(files, origin));
}

}  // namespace

// Exits with 2 on bad arguments, 1 on any std::exception from run, and 0 on success.
int main(int argc, char** argv) {
    const auto options = parse_options(argc, argv);
    if (!options) {
        usage();
        return 2;
    }
    try {
        run(*options);
    } catch (const std::exception& e) {
        std::cerr << "ovalin_context_generator: error: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
