// The generator refuses configurations that cannot make a sound Context, so the
// build fails instead of the program.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_files.hpp"
#include "tests/fixtures/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;

// status stays -1 when popen fails or the generator did not exit normally.
struct GeneratorRun {
    int status = -1;
    std::string output;
};

// Single quotes make the shell pass paths containing spaces as one argument.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

GeneratorRun generate(const fs::path& config, const fs::path& permissions, const fs::path& capability,
                      const fs::path& out) {
    // 2>&1 sends the generator's error messages into the pipe, where the tests search for them.
    const std::string command = std::string("'") + OVALIN_CONTEXT_GENERATOR + "' --config " + quoted(config) +
                                " --permissions " + quoted(permissions) + " --capability " + quoted(capability) +
                                " --out " + quoted(out) + " 2>&1";
    GeneratorRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    std::array<char, 4096> buffer;
    while (const std::size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) run.output.append(buffer.data(), n);
    const int status = pclose(pipe);
    // WEXITSTATUS means something only after a normal exit; a process killed by a signal reports
    // -1.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

void write(const fs::path& file, const std::string& text) {
    // Creates missing parent folders first, so files can be written into the fresh temporary
    // folder.
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

class Generator : public ::testing::Test {
protected:
    void SetUp() override {
        // A configuration beside a copy of the page, as in config/.
        fs::copy(OVALIN_UI_DIR, folder_ / "ui", fs::copy_options::recursive);
        // A minimal configuration that the generator accepts; each test edits one of the three
        // texts into an unsound one.
        config_ = R"({"productName": "T", "version": "1.0.0", "identifier": "t", "build": {"frontendDist": "ui"},
                      "app": {"windows": [{"label": "main"}]}})";
        // The permissions and capability come from the real configuration folder, so the edits
        // start from input the generator accepts.
        permissions_ = context_test::read_text(fs::path(OVALIN_CONFIG_DIR) / "permissions.json");
        capability_ = context_test::read_text(fs::path(OVALIN_CONFIG_DIR) / "capabilities" / "main.json");
    }

    // Writes all three files again on every run, so edits to the strings take effect. The out
    // folder stays the same across runs.
    GeneratorRun run() {
        write(folder_ / "app.json", config_);
        write(folder_ / "permissions.json", permissions_);
        write(folder_ / "capability.json", capability_);
        return generate(folder_ / "app.json", folder_ / "permissions.json", folder_ / "capability.json",
                        folder_ / "out");
    }

    // Replaces only the first match. A missing match fails the test, but it returns only from this
    // helper.
    static void replace(std::string& text, const std::string& from, const std::string& to) {
        const auto at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    }

    // temp_ is declared before folder_, so it already exists when folder_ is initialized from its
    // path.
    fixtures::TempFolder temp_{"ovalin-generator-test"};
    const fs::path folder_ = temp_.path();
    std::string config_, permissions_, capability_;
};

TEST_F(Generator, WritesBothSourcesForASoundConfiguration) {
    const GeneratorRun result = run();
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_TRUE(fs::exists(folder_ / "out" / "generated_context.cpp"));
    EXPECT_TRUE(fs::exists(folder_ / "out" / "generated_assets.cpp"));
}

TEST_F(Generator, RefusesACapabilityNamingAnUnknownPermission) {
    replace(capability_, "\"core:window:allow-minimize\"", "\"core:window:allow-fly\"");
    const GeneratorRun result = run();
    // Exit status 1 with no generated file shows that the generator writes nothing when it
    // refuses.
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find("unknown permission \"core:window:allow-fly\""), std::string::npos) << result.output;
    EXPECT_FALSE(fs::exists(folder_ / "out" / "generated_context.cpp"));
}

TEST_F(Generator, RefusesOtherUnsoundInput) {
    struct Case {
        const char* what;
        std::string* text;
        std::string from, to, message;
    };
    // Each case names the text it edits, the text to replace, the replacement and a message that
    // must appear in the output.
    const std::vector<Case> cases{
        {"unknown manifest", &capability_, "\"updater:allow-check\"", "\"dialog:allow-open\"",
         "unknown manifest \"dialog\""},
        {"name without manifest", &capability_, "\"updater:allow-check\"", "\"allow-check\"",
         "\"allow-check\" is not of the form <manifest>:<permission>"},
        {"default member naming nothing", &permissions_, "\"allow-listen\", ", "\"allow-hear\", ",
         "unknown permission \"core:event:allow-hear\""},
        {"unknown window key", &config_, "{\"label\": \"main\"}", "{\"label\": \"main\", \"wdth\": 3}",
         "unknown key \"wdth\""},
        {"window key of the wrong type", &config_, "{\"label\": \"main\"}", "{\"label\": \"main\", \"width\": \"3\"}",
         "\"width\" must be a number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The text is restored after each run, so every case starts again from the sound input.
        const std::string saved = *c.text;
        replace(*c.text, c.from, c.to);
        const GeneratorRun result = run();
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
        *c.text = saved;
    }
}

}  // namespace
