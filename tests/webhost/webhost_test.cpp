/*
 * Runs the probe program, and once the shipped program, as child processes under an X display,
 * each with its own data and cache directories, and checks what a page sees. It covers which
 * global API members exist, which commands the access rules let through from the application's
 * page and refuse from other origins, channel delivery, local storage across restarts, the colours
 * of the first painted frames, and window behaviour: maximising, dragging by the title bar, window
 * buttons and closing. Results come back as lines the probe prints, read with wait_for_line.
 * Window geometry and properties are read with X command-line tools, and pointer input is faked
 * with xdotool.
 */
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "tests/app/child_process.hpp"
#include "tests/fixtures/https_server.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::ChildProcess;
using testing_support::TempDir;

// Points XDG_DATA_HOME and XDG_CACHE_HOME into `home`, so runs sharing a home share stored data
// such as localStorage, and runs with different homes start empty.
std::map<std::string, std::string> xdg(const TempDir& home) {
    return {{"XDG_DATA_HOME", (home.path() / "data").string()}, {"XDG_CACHE_HOME", (home.path() / "cache").string()}};
}

// Waits until the output holds a line starting with `prefix`; gives that line without it.
std::optional<std::string> wait_for_line(ChildProcess& child, const std::string& prefix,
                                         std::chrono::milliseconds limit = 30s) {
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The whole output so far is scanned on each pass, so the first matching line wins even if
        // a later one also matches; a match is still found after the child has ended, because
        // finished() is checked only after the scan.
        std::istringstream lines(child.out());
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with(prefix)) return line.substr(prefix.size());
        if (child.finished() || std::chrono::steady_clock::now() > until) return std::nullopt;
        std::this_thread::sleep_for(20ms);
    }
}

// Runs `script` (an async function body) in the page of a fresh probe and gives its result;
// `options` go to the probe as well.
json run_in_page(const std::string& script, const TempDir& home, std::vector<std::string> options = {}) {
    // The script file is written into `home`; the probe prints the returned value as JSON on a
    // RESULT line, with undefined printed as null.
    auto file = home.path() / "script.js";
    std::ofstream(file) << script;
    TempDir output;
    std::vector<std::string> argv{WEBHOST_PROBE, "--script", file.string()};
    argv.insert(argv.end(), options.begin(), options.end());
    ChildProcess probe(argv, xdg(home), output.path());
    // Without --stay the probe exits with status 0 once it has printed the result, which the
    // wait_for check expects; a missing result gives a null json.
    auto result = wait_for_line(probe, "RESULT ", 60s);
    EXPECT_TRUE(result.has_value()) << probe.out() << probe.err();
    EXPECT_EQ(probe.wait_for(10s), 0);
    return result ? json::parse(*result) : json();
}

// A window's position and size as xwininfo reports them; a field stays -1 when its label is absent
// from the output.
struct Geometry {
    int x = -1, y = -1, width = -1, height = -1;
};

Geometry geometry_of(const std::string& window) {
    Geometry g;
    std::istringstream lines(testing_support::command_output("xwininfo -id " + window));
    for (std::string line; std::getline(lines, line);) {
        // Reads the integer after `label` on the current line, or -1 when the line lacks it; only
        // non-negative values replace a field, so each field keeps its last matching line.
        auto value = [&](const char* label) {
            auto at = line.find(label);
            return at == std::string::npos ? -1 : std::atoi(line.c_str() + at + std::strlen(label));
        };
        if (int v = value("Absolute upper-left X:"); v >= 0) g.x = v;
        if (int v = value("Absolute upper-left Y:"); v >= 0) g.y = v;
        if (int v = value("Width:"); v >= 0) g.width = v;
        if (int v = value("Height:"); v >= 0) g.height = v;
    }
    return g;
}

// Polls every 50 ms for up to 30 s for a visible window with the application's title and gives its
// id in the form the X tools accept, or an empty string if none appears or the child ends first.
std::string wait_for_window(ChildProcess& child) {
    auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until && !child.finished()) {
        auto windows = testing_support::visible_windows("Ovalin Updater");
        if (!windows.empty()) return windows.front();
        std::this_thread::sleep_for(50ms);
    }
    return {};
}

// Output is discarded; the 150 ms pause after each action gives the server and the page time to
// react before the next step.
void xdotool(const std::string& arguments) {
    testing_support::command_output("xdotool " + arguments + " 2>&1");
    std::this_thread::sleep_for(150ms);
}

// Prepended to page scripts, settle turns a promise into {ok, value}. A string rejection is kept
// as it is, and any other rejection becomes its message converted to a string, so a refusal
// compares as plain JSON.
const char* const kSettle = R"JS(
const settle = async (promise) => {
  try { return { ok: true, value: await promise }; }
  catch (error) { return { ok: false, value: typeof error === "string" ? error : String(error && error.message) }; }
};
)JS";

// A window manager announces itself on the root window once it manages windows.
// A maximise request sent before then is lost, so the test waits for it (long: a loaded
// machine starts it slowly).
bool wait_for_window_manager() {
    // 600 tries 100 ms apart: about a minute.
    for (int i = 0; i < 600; ++i) {
        if (std::system("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'") == 0) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

TEST(WebHost, PageCallsThroughTheGlobalObject) {
    TempDir home;
    auto out = run_in_page(std::string(kSettle) + R"JS(
const shell = window.__CORVANE__;
const core = shell.core;
const out = {};
out.members = Object.getOwnPropertyNames(shell).sort();
out.updaterDescriptor = (({ writable, configurable }) => ({ writable, configurable }))(
  Object.getOwnPropertyDescriptor(shell, "updater"));
out.mode = await settle(core.invoke("updater_mode"));
out.modeWithArgs = await settle(core.invoke("updater_mode", { pubkey: "", endpoints: [] }));
out.version = await settle(shell.app.getVersion());
const current = shell.window.getCurrentWindow();
out.label = current.label;
out.isMaximized = await settle(current.isMaximized());
out.dragging = await settle(core.invoke("plugin:window|start_dragging", { label: "main" }));
out.minimize = await settle(current.minimize());
out.resourceClose = await settle(new core.Resource(4242).close());
out.check = await settle(shell.updater.check({ timeout: 1500 }));
out.download = await settle(core.invoke("plugin:updater|download", { onEvent: new core.Channel(), rid: 4242 }));
out.install = await settle(core.invoke("plugin:updater|install", { updateRid: 4242, bytesRid: 4243 }));
out.downloadAndInstall = await settle(
  core.invoke("plugin:updater|download_and_install", { onEvent: new core.Channel(), rid: 1 }));
out.internalToggle = await settle(core.invoke("plugin:window|internal_toggle_maximize", { label: "main" }));
out.maximize = await settle(core.invoke("plugin:window|maximize", { label: "main" }));
out.unknown = await settle(core.invoke("updater_mod"));

const received = [];
const channel = new core.Channel();
channel.onmessage = (message) => received.push(message.index);
out.channelJson = JSON.stringify({ onEvent: channel });
out.channelId = channel.id;
out.emit = await settle(core.invoke("plugin:probe|emit", { onEvent: channel, count: 200 }));
out.received = received;
// Messages reach the page in batches: a listener that throws loses none of the later ones.
const seen = [];
const throwing = new core.Channel((message) => {
  seen.push(message.index);
  throw new Error("listener failed");
});
await settle(core.invoke("plugin:probe|emit", { onEvent: throwing, count: 50 }));
out.seenDespiteThrowing = seen.length;

out.handlerInPage = Boolean(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.corvane);
const frame = document.createElement("iframe");
const loaded = new Promise((resolve) => (frame.onload = resolve));
frame.src = "corvane://localhost/mark.svg";
document.body.append(frame);
await loaded;
out.apiInFrame = "__CORVANE__" in frame.contentWindow;
return out;
)JS",
                           home);

    // Any member added to or removed from the global object fails this sorted list; updater must
    // be neither writable nor configurable.
    EXPECT_EQ(out["members"], json({"app", "core", "dpi", "event", "image", "menu", "mocks", "path", "tray", "updater",
                                    "webview", "webviewWindow", "window"}));
    EXPECT_EQ(out["updaterDescriptor"], (json{{"writable", false}, {"configurable", false}}));
    EXPECT_EQ(out["mode"], (json{{"ok", true}, {"value", "live"}}));
    // Extra arguments to updater_mode are ignored: the answer equals the one given without
    // arguments.
    EXPECT_EQ(out["modeWithArgs"], (json{{"ok", true}, {"value", "live"}}));
    EXPECT_EQ(out["version"], (json{{"ok", true}, {"value", "0.3.0"}}));
    EXPECT_EQ(out["label"], "main");
    EXPECT_EQ(out["isMaximized"], (json{{"ok", true}, {"value", false}}));
    EXPECT_EQ(out["dragging"], (json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(out["minimize"], (json{{"ok", true}, {"value", nullptr}}));
    // An id no resource holds is refused with the resource's own message rather than an access
    // refusal.
    EXPECT_EQ(out["resourceClose"], (json{{"ok", false}, {"value", "The resource id 4242 is invalid."}}));
    // The update commands reach the plugin: whatever fails there, it is not the access check.
    for (const char* name : {"check", "download", "install"}) {
        EXPECT_EQ(out[name]["ok"], false) << name;
        auto text = out[name]["value"].get<std::string>();
        EXPECT_EQ(text.find("not allowed by ACL"), std::string::npos) << name << ": " << text;
        EXPECT_EQ(text.find("not found"), std::string::npos) << name << ": " << text;
    }
    // These three are refused to window "main" by the access rules, each with the same message
    // form, while an unregistered command reports not found instead.
    EXPECT_EQ(out["downloadAndInstall"],
              (json{{"ok", false}, {"value", "Command plugin:updater|download_and_install not allowed by ACL"}}));
    EXPECT_EQ(out["internalToggle"],
              (json{{"ok", false}, {"value", "Command plugin:window|internal_toggle_maximize not allowed by ACL"}}));
    EXPECT_EQ(out["maximize"], (json{{"ok", false}, {"value", "Command plugin:window|maximize not allowed by ACL"}}));
    EXPECT_EQ(out["unknown"], (json{{"ok", false}, {"value", "Command updater_mod not found"}}));

    // A channel serialises to the string "__CHANNEL__:" followed by its id, which is how it
    // travels inside a payload.
    EXPECT_EQ(out["channelJson"],
              "{\"onEvent\":\"__CHANNEL__:" + std::to_string(out["channelId"].get<long long>()) + "\"}");
    EXPECT_EQ(out["emit"], (json{{"ok", true}, {"value", "sent"}}));
    json expected = json::array();
    for (int i = 0; i < 200; ++i) expected.push_back(i);
    // All 200 messages have arrived, in order, by the time the emit answer resolves the page's
    // await.
    EXPECT_EQ(out["received"], expected);
    // The listener throws on every message yet still sees all 50.
    EXPECT_EQ(out["seenDespiteThrowing"], 50);

    // window.webkit.messageHandlers.corvane is not visible to page script, and a frame loaded from
    // the application's own scheme does not get the global API.
    EXPECT_EQ(out["handlerInPage"], false);
    EXPECT_EQ(out["apiInFrame"], false);
}

TEST(WebHost, APageOfAnotherOriginHasTheApiButEveryCommandIsRefused) {
    // Reached from the application's page as a page could: a link to a loopback server, and
    // about:blank, whose origin is opaque.
    fixtures::HttpsServer elsewhere{fixtures::HttpsServer::PlainHttp{}};
    // A plain HTTP loopback server with one HTML page at its root.
    elsewhere.route("/", [](const fixtures::Request&) {
        return fixtures::Response::text(200, "<!DOCTYPE html><title>Elsewhere</title><p>Another origin.</p>",
                                        "text/html");
    });
    const std::string script = std::string(kSettle) + R"JS(
const shell = window.__CORVANE__;
const commands = [
  "plugin:app|version", "plugin:resources|close", "plugin:updater|check", "plugin:updater|download",
  "plugin:updater|install", "plugin:window|close", "plugin:window|is_maximized", "plugin:window|minimize",
  "plugin:window|start_dragging", "plugin:window|toggle_maximize", "plugin:updater|download_and_install",
  "updater_mode",
];
return {
  origin: location.origin,
  api: Boolean(shell && shell.core && shell.updater),
  calls: await Promise.all(commands.map(async (cmd) => [cmd, await settle(shell.core.invoke(cmd, {}))])),
  version: await settle(shell.app.getVersion()),
  fetch: await settle(shell.core.invoke("plugin:__CORVANE_CHANNEL__|fetch", {})),
};
)JS";
    struct Case {
        std::string url;
        std::string origin;
    };
    // Two pages: the server's root, whose origin is its URL without a path, and about:blank, whose
    // origin the page reports as "null".
    for (const auto& [url, origin] : {Case{elsewhere.url(), elsewhere.url("")}, Case{"about:blank", "null"}}) {
        SCOPED_TRACE(url);
        TempDir home;
        auto out = run_in_page(script, home, {"--navigate", url});
        EXPECT_EQ(out["origin"], origin);
        EXPECT_EQ(out["api"], true);
        // All 12 commands get the same refusal text, including ones window "main" may call from
        // its own page.
        ASSERT_EQ(out["calls"].size(), 12u) << out.dump();
        for (const auto& call : out["calls"]) {
            const auto& command = call[0].get_ref<const std::string&>();
            EXPECT_EQ(call[1], (json{{"ok", false}, {"value", "Command " + command + " not allowed by ACL"}}));
        }
        // The app helper goes through the same check as a direct invoke.
        EXPECT_EQ(out["version"], (json{{"ok", false}, {"value", "Command plugin:app|version not allowed by ACL"}}));
        // The shell's channel fetch is exempt from the check.
        EXPECT_EQ(out["fetch"], (json{{"ok", true}, {"value", nullptr}}));
    }
}

TEST(WebHost, LocalStorageSurvivesARestart) {
    // A key of its own: the page itself reads and removes "installTarget" when it starts.
    TempDir home;
    // The second run shares the first one's home and reads the value back; a third run with a
    // fresh home finds nothing, so storage follows the directories xdg() sets.
    EXPECT_EQ(run_in_page(R"JS(localStorage.setItem("webhostProbe", "9.9.9"); return "written";)JS", home), "written");
    EXPECT_EQ(run_in_page(R"JS(return localStorage.getItem("webhostProbe");)JS", home), "9.9.9");
    TempDir other;
    EXPECT_EQ(run_in_page(R"JS(return localStorage.getItem("webhostProbe");)JS", other), nullptr);
}

// The frames the window showed, as "rrggbb rrggbb" at the title bar and the rail, up to the
// first one in which the page covers both points (neither shows the window's background).
std::optional<std::vector<std::string>> frames_until_page(ChildProcess& probe, const std::string& background) {
    // Re-reads all output on each pass, and each FRAME line loses its 6-character prefix, leaving
    // one rrggbb per point. Gives nullopt if the probe ends, or 60 s pass, before such a frame
    // appears.
    auto until = std::chrono::steady_clock::now() + 60s;
    for (;;) {
        std::vector<std::string> frames;
        std::istringstream lines(probe.out());
        for (std::string line; std::getline(lines, line);) {
            if (!line.starts_with("FRAME ")) continue;
            frames.push_back(line.substr(6));
            if (frames.back().find(background) == std::string::npos) return frames;
        }
        if (probe.finished() || std::chrono::steady_clock::now() > until) return std::nullopt;
        std::this_thread::sleep_for(20ms);
    }
}

TEST(WebHost, TheStoredAppearanceHoldsFromThePagesFirstFrame) {
    // The window's own background shows until the page has painted; the page's first frame
    // must already carry the stored palette (title bar, rail).
    const std::string background = "0d0e16";
    struct Case {
        const char* stored;
        std::string palette;
    };
    // With nothing stored, the page's default palette is expected; the second case stores "light"
    // through an earlier run in the same home, which the storage test shows persists.
    for (const auto& [stored, palette] : {Case{nullptr, "14151e 11121b"}, Case{"light", "ffffff fbfbff"}}) {
        SCOPED_TRACE(stored ? stored : "nothing stored");
        TempDir home, output;
        if (stored) {
            auto script = std::string("localStorage.setItem(\"appearance\", \"") + stored + "\"); return 1;";
            ASSERT_EQ(run_in_page(script, home), 1);
        }
        // --stay keeps the probe running so frames keep arriving; the two points are the title bar
        // and the rail, in that order, matching the pairs in palette.
        ChildProcess probe({WEBHOST_PROBE, "--stay", "--frames", "480,10;4,300"}, xdg(home), output.path());
        auto frames = frames_until_page(probe, background);
        probe.terminate();
        ASSERT_TRUE(frames.has_value()) << probe.out() << probe.err();
        // Up to the first page frame, each point may show only the window background or its
        // expected colour, so any frame painted in another palette fails, for example a
        // default-coloured frame before the light palette took hold.
        for (std::size_t i = 0; i < frames->size(); ++i) {
            std::istringstream points((*frames)[i]), expected(palette);
            for (std::string seen, wanted; points >> seen && expected >> wanted;)
                EXPECT_TRUE(seen == background || seen == wanted) << "frame " << i << ": " << (*frames)[i];
        }
        EXPECT_EQ(frames->back(), palette);
    }
}

TEST(WebHost, MaximiseToggleUnderAWindowManager) {
    TempDir home, wm_output;
    ChildProcess wm({"/usr/bin/openbox"}, {}, wm_output.path());
    ASSERT_TRUE(wait_for_window_manager()) << "openbox did not start";
    // until polls isMaximized up to 200 times 50 ms apart, about 10 s, so the state the window
    // manager applies later is waited for rather than assumed.
    auto out = run_in_page(std::string(kSettle) + R"JS(
const current = window.__CORVANE__.window.getCurrentWindow();
const until = async (wanted) => {
  for (let i = 0; i < 200; i++) {
    if ((await current.isMaximized()) === wanted) return true;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return false;
};
const out = {};
out.toggle = await settle(current.toggleMaximize());
out.maximized = await until(true);
await current.toggleMaximize();
out.restored = await until(false);
return out;
)JS",
                           home);
    EXPECT_EQ(out["toggle"], (json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(out["maximized"], true);
    EXPECT_EQ(out["restored"], true);
}

TEST(WebHost, TitleBarDragsTheWindowAndDoublePressIsRefused) {
    TempDir home, output;
    ChildProcess probe({WEBHOST_PROBE, "--stay"}, xdg(home), output.path());
    // READY means the page has finished loading; the window is then looked up and given 500 ms to
    // settle before its position is taken.
    ASSERT_TRUE(wait_for_line(probe, "READY").has_value()) << probe.err();
    auto window = wait_for_window(probe);
    ASSERT_FALSE(window.empty());
    std::this_thread::sleep_for(500ms);
    auto before = geometry_of(window);

    // A press on the bare title bar, a move, a release.
    int x = before.x + 500, y = before.y + 20;
    // The press lands 500 px right of and 20 px below the window's top-left corner, a spot on the
    // bare title bar.
    xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y));
    xdotool("mousedown 1");
    // The move starts once the page's request has arrived, while the button is still held.
    EXPECT_TRUE(wait_for_line(probe, "CALL plugin:window|start_dragging ok null", 10s).has_value()) << probe.out();
    xdotool("mousemove " + std::to_string(x + 60) + " " + std::to_string(y + 40));
    xdotool("mousemove " + std::to_string(x + 100) + " " + std::to_string(y + 70));
    xdotool("mouseup 1");
    std::this_thread::sleep_for(300ms);
    auto after = geometry_of(window);
    // The window must follow the pointer by its full offset from the press point: 100 across and
    // 70 down.
    EXPECT_EQ(after.x - before.x, 100);
    EXPECT_EQ(after.y - before.y, 70);

    // A double press asks for the internal toggle, which window "main" may not call.
    xdotool("click --repeat 2 --delay 80 1");
    EXPECT_TRUE(wait_for_line(probe,
                              "CALL plugin:window|internal_toggle_maximize err "
                              "\"Command plugin:window|internal_toggle_maximize not allowed by ACL\"",
                              5s)
                    .has_value())
        << probe.out();

    // Presses on the window buttons are theirs: no drag starts.
    auto count_drags = [&] {
        // Counts every logged start_dragging call in the whole output, whether it succeeded or
        // failed.
        auto out = probe.out();
        std::size_t count = 0;
        for (auto at = out.find("CALL plugin:window|start_dragging"); at != std::string::npos;
             at = out.find("CALL plugin:window|start_dragging", at + 1))
            ++count;
        return count;
    };
    auto drags = count_drags();
    // 115 px in from the right edge and 22 px down lies on a window button; the click must answer
    // with minimize and log no new drag.
    xdotool("mousemove " + std::to_string(after.x + after.width - 115) + " " + std::to_string(after.y + 22));
    xdotool("click 1");
    EXPECT_TRUE(wait_for_line(probe, "CALL plugin:window|minimize ok null", 5s).has_value()) << probe.out();
    EXPECT_EQ(count_drags(), drags);
    probe.terminate();
}

TEST(WebHost, TheProgramShowsAFramelessCentredWindowAndEndsWhenItCloses) {
    TempDir home, output;
    // The shipped program itself, not the probe.
    ChildProcess app({OVALIN_APP}, xdg(home), output.path());
    auto window = wait_for_window(app);
    ASSERT_FALSE(window.empty()) << app.err();
    std::this_thread::sleep_for(1500ms);

    auto g = geometry_of(window);
    // A 960 by 620 window centred on a 1280 by 800 screen sits at (160, 90).
    EXPECT_EQ(g.width, 960);
    EXPECT_EQ(g.height, 620);
    EXPECT_EQ(g.x, (1280 - 960) / 2);
    EXPECT_EQ(g.y, (800 - 620) / 2);
    auto props = testing_support::command_output("xprop -id " + window + " _MOTIF_WM_HINTS WM_NORMAL_HINTS WM_NAME");
    // Motif hints: flags "decorations", decorations none.
    EXPECT_NE(props.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0"), std::string::npos) << props;
    // The minimum size comes from the normal hints, and the window name must be the application's
    // title.
    EXPECT_NE(props.find("program specified minimum size: 520 by 480"), std::string::npos) << props;
    EXPECT_NE(props.find("\"Ovalin Updater\""), std::string::npos) << props;

    // The page's own close button (top right of the title bar) closes the last window.
    xdotool("mousemove " + std::to_string(g.x + g.width - 23) + " " + std::to_string(g.y + 22));
    xdotool("click 1");
    EXPECT_EQ(app.wait_for(15s), 0) << app.err();
    EXPECT_TRUE(testing_support::visible_windows("Ovalin Updater").empty());
}

}  // namespace
