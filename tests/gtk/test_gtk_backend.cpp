// The GTK/WebKitGTK backend on a real display (Xvfb in CI): each case runs a
// whole application in a child process, since the run loop ends the process.
#include <gtest/gtest.h>
// After GoogleTest: the X11 headers define macros such as None and Bool.
#include <X11/Xutil.h>
#include <brotli/encode.h>
#include <gdk/gdkx.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "gtk/backend_probe.h"
#include "gtk/child_support.h"
#include "shell/app_origin.h"
#include "shell/backend.h"
#include "shell/context.h"
#include "shell/gtk/scheme.h"
#include "shell/labels.h"

namespace dorv::shell::gtk {
namespace {

namespace fs = std::filesystem;
namespace t = testing;
// The aspects of the window-state facility.
using enum WindowStateFlag;

// ---- the child's side: one application per process ----

using child::g_failures;
// Filled by the hooks of whichever scenario is running. EXPECT_EXIT runs each scenario in its own
// child process, so the entries start empty there and do not reach the parent or the next case.
std::vector<std::string> g_events;

using child::check;
using child::when;

// The fixture's constructor and isolate() must pass the same name to the child support code, so
// both take it from here.
constexpr const char* kRootVariable = "DORV_GTK_TEST_ROOT";

// A fresh home and XDG folders for the child, under the test's folder.
fs::path isolate() {
  fs::path root = child::isolate_under(kRootVariable);
  return root;
}

// Compresses a page's text for the asset table. The buffer starts at the encoder's worst-case size
// plus a margin of 16 bytes, so the output fits before it is cut down.
std::string brotli(const std::string& text) {
  std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
  // An in-out argument: the encoder reads it as the room in the buffer and overwrites it with the
  // number of bytes written.
  std::size_t size = out.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_DEFAULT_MODE, text.size(),
                        reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                        reinterpret_cast<std::uint8_t*>(out.data()));
  // Drops the unused tail, since trailing zero bytes would otherwise become part of the stored
  // asset.
  out.resize(size);
  return out;
}

// The build's context, with the given pages in place of its asset table.
AppContext context_with(const std::vector<std::pair<std::string, std::string>>& files) {
  // Starting from the generated context leaves everything except the assets as the build made it,
  // including the tray that the tray scenario expects to find.
  auto context = create_generated_context(embedded_asset_table());
  if (!context) {
    std::fprintf(stderr, "context: %s\n", context.error().message.c_str());
    // Ends the child at once with a status that no case expects (they want 0, 7 or 101), so a
    // broken context fails the test instead of passing for a scenario's result.
    _exit(90);
  }
  // An empty list keeps the embedded assets. The scenarios that pass {} and load /cli.js depend on
  // this.
  if (files.empty()) return std::move(*context);
  // A deque does not move its elements when it grows at the end, so stored_key stays valid across
  // the second push_back; a vector could reallocate and leave it dangling. Static storage keeps
  // the strings until the process ends, so entries that merely refer to them also stay valid after
  // the return.
  static std::deque<std::string> storage;
  std::vector<AssetTable::Entry> entries;
  for (const auto& [key, text] : files) {
    storage.push_back(key);
    const std::string& stored_key = storage.back();
    storage.push_back(brotli(text));
    entries.push_back({stored_key, storage.back()});
  }
  // Puts the entries in key order whatever order the scenario listed them in: /index.html,
  // /frame.html, /data.json becomes /data.json, /frame.html, /index.html.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  context->assets = AssetTable(std::move(entries), {});
  return std::move(*context);
}

// Builds and runs the application; the child prints "SCENARIO OK" at the
// exit event when every check held, and the run ends the process.
[[noreturn]] void run_scenario(AppBuilder builder, AppContext context, RunEventHandler on_run = {}) {
  child::run_child_app(std::move(builder), std::move(context), {std::move(on_run), &g_events, {}, 40});
}

WebviewWindowSettings window_at(std::string label, std::string path, bool visible = true) {
  WebviewWindowSettings settings;
  settings.label = std::move(label);
  settings.url = AppPath{std::move(path)};
  settings.visible = visible;
  return settings;
}

std::string load_event_text(const PageLoadPayload& payload) {
  return std::string(payload.event == PageLoadPayload::Event::Started ? "started:" : "finished:") +
         payload.url.to_string();
}

// Matches the whole text, not a part of it. Entries are not removed, so a condition built on this
// stays true once met; it cannot tell a second occurrence from the first, which is why the
// download scenario counts requests instead.
bool saw(const std::string& event) { return std::find(g_events.begin(), g_events.end(), event) != g_events.end(); }

// Base of the cases that start an application. The test body stays in the parent and judges the
// child by its exit status and its stderr.
class GtkBackend : public child::ChildAppTest {
 protected:
  GtkBackend() : ChildAppTest(kRootVariable) {}
};

constexpr const char* kIndex = "<!doctype html><title>index</title><iframe src=\"/frame.html\"></iframe>";
constexpr const char* kFrame = "<!doctype html><title>frame</title><p>frame</p>";

// ---- the asset scheme ----

TEST(GtkScheme, AssetKeysAndTypes) {
  // A key of nullopt means that the path must be refused, not mapped to some default page.
  struct Case {
    const char* path;
    std::optional<std::string> key;
  };
  // An empty path and a trailing slash both lead to index.html, so "/sub/" gives
  // "/sub/index.html". Escapes are decoded, so "%20" becomes a space, while "%zz" has no hex
  // digits and gives no key at all.
  for (const auto& c : std::vector<Case>{{"/", "/index.html"},
                                         {"", "/index.html"},
                                         {"/cli.js", "/cli.js"},
                                         {"/sub/", "/sub/index.html"},
                                         {"/a%20b.css", "/a b.css"},
                                         {"/bad%zz", std::nullopt}}) {
    EXPECT_EQ(asset_key_for(c.path), c.key) << c.path;
  }
  // The upper-case extension shows that the lookup ignores case.
  EXPECT_EQ(mime_type_for("/index.HTML"), "text/html");
  EXPECT_EQ(mime_type_for("/cli.js"), "text/javascript");
  EXPECT_EQ(mime_type_for("/app.wasm"), "application/wasm");
  // The last dot belongs to the folder name, so the file has no extension and gets the fallback
  // type. A search for the last dot in the whole path would wrongly take "v2/README" as the
  // extension.
  EXPECT_EQ(mime_type_for("/dir.v2/README"), "application/octet-stream");
}

// ---- start and end ----

[[noreturn]] void ScenarioNoDisplayIsAnError() {
  isolate();
  // Both variables have to go before build_app(), because GDK looks for an X11 or a Wayland server
  // through them and either one could let the build succeed.
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  auto app = build_app(AppBuilder{}, context_with({}));
  // The exit status is 0 either way, so the text decides the case: "built" does not match the
  // pattern the test expects.
  std::fprintf(stderr, "%s\n", app ? "built" : app.error().message.c_str());
  _exit(0);
}

TEST_F(GtkBackend, NoDisplayIsAnError) {
  EXPECT_EXIT(ScenarioNoDisplayIsAnError(), ::testing::ExitedWithCode(0), "^cannot open the display\n");
}

[[noreturn]] void ScenarioSetupErrorEndsTheProcess() {
  isolate();
  AppBuilder builder;
  // Returning a failure here, before any window exists, must stop the run by itself, as nothing in
  // this scenario calls exit().
  builder.setup = [](App&) -> Result<void> { return fail("no main window"); };
  run_scenario(std::move(builder), context_with({}));
}

TEST_F(GtkBackend, SetupErrorEndsTheProcess) {
  EXPECT_EXIT(ScenarioSetupErrorEndsTheProcess(), ::testing::ExitedWithCode(101),
              "Failed to setup app: no main window\n");
}

// Set-up runs before Ready; the last window closed ends the loop with status
// 0 after ExitRequested and Exit; a close request can be refused; handles
// outlive their windows. A window that was never shown (never realised)
// closes the same way.
[[noreturn]] void ScenarioCloseRequestsAndTheLastWindow(bool visible) {
  isolate();
  static bool build_shown;
  build_shown = visible;
  static WindowHandle window;
  static int close_requests = 0;
  AppBuilder builder;
  builder.on_window_event = [](const WindowHandle& w, WindowEvent& event) {
    if (event.kind == WindowEvent::Kind::CloseRequested) {
      g_events.push_back("close-requested:" + w->label());
      event.prevent_close = ++close_requests == 1;
    } else if (event.kind == WindowEvent::Kind::Destroyed) {
      g_events.push_back("destroyed:" + w->label());
      check(w->app()->get_webview_window("main") == nullptr, "a destroyed window is still listed");
    }
  };
  builder.on_page_load = [](const WindowHandle&, const PageLoadPayload& payload) {
    g_events.push_back(load_event_text(payload));
  };
  builder.setup = [](App& app) -> Result<void> {
    g_events.push_back("setup");
    auto built = app.build_webview_window(window_at("main", "/cli.js", build_shown));
    if (!built) return fail(built.error());
    window = *built;
    when([] { return saw("finished:dorv://localhost/cli.js"); },
         [] {
           check(window->close().ok(), "close() failed");
           when([] { return close_requests == 1; },
                [] {
                  check(t::native_window(*window) != nullptr, "the refused close destroyed the window");
                  check(window->close().ok(), "second close() failed");
                });
         });
    return {};
  };
  run_scenario(std::move(builder), context_with({}), [](App& app, RunEvent event) {
    const char* names[] = {"ready", "exit-requested", "exit"};
    g_events.push_back(names[static_cast<int>(event)]);
    if (event == RunEvent::Exit) {
      check(g_events == std::vector<std::string>{"setup", "ready", "started:dorv://localhost/cli.js",
                                                 "finished:dorv://localhost/cli.js", "close-requested:main",
                                                 "close-requested:main", "destroyed:main", "exit-requested", "exit"},
            "unexpected order of events");
      check(app.webview_windows().empty(), "windows left at exit");
      check(window->label() == "main", "the handle lost its label");
      auto shown = window->show();
      check(!shown.ok() && shown.error().message == "the window is gone", "show() on a gone window");
    }
  });
}

TEST_F(GtkBackend, CloseRequestsAndTheLastWindow) {
  // Each pass starts a fresh child, so the scenario's static counter and handle begin anew for the
  // hidden window.
  for (bool visible : {true, false}) {
    SCOPED_TRACE(visible ? "shown window" : "window never shown");
    EXPECT_EXIT(ScenarioCloseRequestsAndTheLastWindow(visible), ::testing::ExitedWithCode(0), "SCENARIO OK");
  }
}

// ---- pages ----

// The app's own pages load through the scheme; every init script runs in
// every frame, in order, before the page's own scripts.
[[noreturn]] void ScenarioAppPagesAndInitScripts() {
  isolate();
  static WindowHandle window;
  AppBuilder builder;
  builder.on_page_load = [](const WindowHandle& w, const PageLoadPayload& payload) {
    // Two windows load pages here, so the label is needed to tell their events apart.
    g_events.push_back(w->label() + ":" + load_event_text(payload));
  };
  builder.setup = [](App& app) -> Result<void> {
    auto settings = window_at("main", "/");
    // The first script creates the array when there is none, giving ['config']; the second pushes
    // onto it, giving ['config', 'piece']. In the reverse order the push would fail on an
    // undefined array, and a script run twice would leave an extra entry. The second asks for the
    // main frame alone, yet the frame is expected to hold 'piece' too.
    settings.init_scripts = {{"window.order = (window.order || []).concat('config')", false},
                             {"window.order.push('piece')", true}};
    auto built = app.build_webview_window(std::move(settings));
    if (!built) return fail(built.error());
    window = *built;
    // A missing asset is a matter for the page load, not for the build, so the window must still
    // be created. Its load events are not waited for.
    auto missing = app.build_webview_window(window_at("missing", "/nothing-here.html"));
    check(missing.ok(), "a window at a missing asset failed to build");
    when([] { return saw("main:finished:dorv://localhost/"); },
         [&app] {
           // The script waits for the frame to be complete, either already or through onload,
           // before reading its title and array. The fetch goes through the asset scheme as well
           // and shows the content type derived from ".json". The object returned arrives in the
           // callback as JSON text.
           t::evaluate(*window,
                       "await new Promise(r => { const f = document.querySelector('iframe');"
                       " if (f.contentDocument && f.contentDocument.readyState === 'complete') r();"
                       " else f.onload = r; });"
                       "const f = document.querySelector('iframe').contentWindow;"
                       "const json = await (await fetch('/data.json')).headers.get('content-type');"
                       "return {top: window.order, frame: f.order, frameTitle: f.document.title,"
                       " type: json, url: location.href};",
                       [&app](Result<std::string> result) {
                         check(result.ok(), "evaluate: " + (result ? "" : result.error().message));
                         if (result) {
                           auto value = nlohmann::json::parse(*result);
                           // Two plain strings in braces make a JSON array here; nlohmann builds
                           // an object just when each element is itself a pair starting with a
                           // string.
                           check(value["top"] == nlohmann::json({"config", "piece"}), "top: " + *result);
                           check(value["frame"] == nlohmann::json({"config", "piece"}), "frame: " + *result);
                           check(value["frameTitle"] == "frame", "frame title: " + *result);
                           check(value["type"] == "application/json", "content type: " + *result);
                         }
                         auto url = window->url();
                         check(url && url->to_string() == "dorv://localhost/", "url()");
                         // The request for the main frame alone has no effect on where the script
                         // runs, but it must survive in the settings read back from the window.
                         const auto* kept = t::built_settings(*window);
                         check(kept && kept->init_scripts.size() == 2 && kept->init_scripts[1].main_frame_only,
                               "the scripts' frame requests are not kept");
                         // Ends the run explicitly, since two windows are open and neither is
                         // closed.
                         app.exit(0);
                       });
         });
    return {};
  };
  run_scenario(std::move(builder),
               context_with({{"/index.html", kIndex}, {"/frame.html", kFrame}, {"/data.json", "{}"}}));
}

TEST_F(GtkBackend, AppPagesAndInitScripts) {
  EXPECT_EXIT(ScenarioAppPagesAndInitScripts(), ::testing::ExitedWithCode(0), "SCENARIO OK");
}

// ---- settings ----

[[noreturn]] void ScenarioSettingsReachGtkAndWebKit() {
  const fs::path root = isolate();
  static fs::path data_dir;
  data_dir = root / "webview-data";
  AppBuilder builder;
  builder.plugin(Facility{std::string(facilities::kWindowState), Size | Position | Maximized | Decorations, {}});
  builder.setup = [](App& app) -> Result<void> {
    auto settings = window_at("main", "/cli.js");
    settings.title = "Settings";
    settings.inner_size = LogicalSize{640, 480};
    settings.min_inner_size = LogicalSize{320, 240};
    settings.always_on_top = true;
    settings.decorations = false;
    settings.user_agent = "TestAgent/1";
    settings.theme = Theme::Dark;
    settings.data_directory = data_dir;
    settings.browser = BrowserSwitches{true, true, true, *Url::parse("socks5://127.0.0.1")};
    auto built = app.build_webview_window(std::move(settings));
    if (!built) return fail(built.error());
    static WindowHandle window;
    window = *built;
    GtkWindow* gw = t::native_window(*window);
    WebKitWebView* view = t::native_view(*window);
    check(std::string(gtk_window_get_title(gw)) == "Settings", "title");
    int width = 0, height = 0;
    gtk_window_get_default_size(gw, &width, &height);
    check(width == 640 && height == 480, "default size " + std::to_string(width) + "x" + std::to_string(height));
    check(!gtk_window_get_decorated(gw), "decorations");
    check(gtk_widget_get_visible(GTK_WIDGET(gw)), "visible");
    WebKitSettings* ws = webkit_web_view_get_settings(view);
    check(std::string(webkit_settings_get_user_agent(ws)) == "TestAgent/1", "user agent");
    WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(webkit_web_view_get_context(view));
    check(webkit_website_data_manager_get_tls_errors_policy(manager) == WEBKIT_TLS_ERRORS_POLICY_IGNORE,
          "certificate errors are not ignored");
    const char* base = webkit_website_data_manager_get_base_data_directory(manager);
    check(base && fs::path(base) == data_dir / "data", "data folder");
    check(fs::is_directory(data_dir), "the data folder was not created");
    check(g_strcmp0(g_getenv("JSC_useSharedArrayBuffer"), "1") == 0, "SharedArrayBuffer switch");
    bool webgpu = false;
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
      WebKitFeature* feature = webkit_feature_list_get(features, i);
      if (std::string(webkit_feature_get_identifier(feature)) == "WebGPU") {
        webgpu = webkit_settings_get_feature_enabled(ws, feature);
      }
    }
    webkit_feature_list_unref(features);
    check(webgpu, "WebGPU is not enabled");
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    check(dark, "dark theme preference");
    const auto* kept = t::built_settings(*window);
    check(kept && kept->browser.webgpu && kept->user_agent == "TestAgent/1", "settings kept for reading back");

    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(gw));
    check(gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ABOVE), "keep above");
    if (gdk && GDK_IS_X11_WINDOW(gdk)) {
      XSizeHints hints{};
      long supplied = 0;
      XGetWMNormalHints(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), &hints, &supplied);
      check((hints.flags & PMinSize) && hints.min_width == 320 && hints.min_height == 240,
            "min size " + std::to_string(hints.min_width) + "x" + std::to_string(hints.min_height));
    }

    when([] { return webkit_web_view_get_estimated_load_progress(t::native_view(*window)) >= 1.0; },
         [&app] {
           t::evaluate(*window, "return typeof SharedArrayBuffer", [&app](Result<std::string> type) {
             check(type && *type == "\"function\"", "SharedArrayBuffer in the page");
             check(app.save_window_state(Size | Decorations).ok(), "save_window_state");
             std::ifstream in(fs::path(getenv("XDG_CONFIG_HOME")) / "com.dorv.a14e09e" / ".window-state.json");
             auto state = nlohmann::json::parse(in, nullptr, false);
             check(state.is_object() && state["main"]["decorations"] == false && state["main"].contains("width") &&
                       !state["main"].contains("x"),
                   "state file: " + state.dump());
             app.exit(0);
           });
         });
    return {};
  };
  run_scenario(std::move(builder), context_with({}));
}

TEST_F(GtkBackend, SettingsReachGtkAndWebKit) {
  EXPECT_EXIT(ScenarioSettingsReachGtkAndWebKit(), ::testing::ExitedWithCode(0), "SCENARIO OK");
}

// A refused proxy scheme and a label in use fail the build and leave no
// window; the status given to exit() is the process's.
[[noreturn]] void ScenarioBuildErrors() {
  isolate();
  AppBuilder builder;
  builder.setup = [](App& app) -> Result<void> {
    auto settings = window_at("main", "/cli.js");
    settings.browser.proxy = *Url::parse("https://proxy.example:8443");
    auto refused = app.build_webview_window(std::move(settings));
    check(!refused && refused.error().message.find("'https'") != std::string::npos, "https proxy accepted");
    check(app.webview_windows().empty(), "a refused build left a window");
    auto fixed = window_at("main", "/cli.js");
    fixed.resizable = false;
    auto plain = app.build_webview_window(std::move(fixed));
    check(plain && !gtk_window_get_resizable(t::native_window(**plain)), "a fixed-size window");
    auto twice = app.build_webview_window(window_at("main", "/cli.js"));
    check(!twice && twice.error().kind == ErrorKind::AlreadyExists, "a label in use was accepted");
    check(app.webview_windows().size() == 1, "one window");
    check(!app.save_window_state(Size).ok(), "window state saved without the facility");
    app.exit(7);
    return {};
  };
  run_scenario(std::move(builder), context_with({}));
}

TEST_F(GtkBackend, BuildErrors) { EXPECT_EXIT(ScenarioBuildErrors(), ::testing::ExitedWithCode(7), "SCENARIO OK"); }

// ---- visibility and threads ----

[[noreturn]] void ScenarioHiddenWindowAndOperationsFromAnotherThread() {
  isolate();
  static std::atomic<bool> worker_done{false};
  static std::thread worker;
  AppBuilder builder;
  builder.on_page_load = [](const WindowHandle& w, const PageLoadPayload& payload) {
    g_events.push_back(w->label() + ":" + load_event_text(payload));
  };
  builder.setup = [](App& app) -> Result<void> {
    auto built = app.build_webview_window(window_at("hidden", "/cli.js", false));
    if (!built) return fail(built.error());
    static WindowHandle window;
    window = *built;
    when([] { return saw("hidden:finished:dorv://localhost/cli.js"); },
         [&app] {
           check(!gtk_widget_get_visible(GTK_WIDGET(t::native_window(*window))), "shown before show()");
           check(window->is_visible() && !*window->is_visible(), "is_visible() before show()");
           AppHandle handle = app.handle();
           worker = std::thread([handle] {
             check(window->set_title("from a worker").ok(), "set_title");
             check(window->show().ok(), "show");
             auto visible = window->is_visible();
             check(visible && *visible, "visible after show()");
             check(window->minimize().ok(), "minimize");
             visible = window->is_visible();
             check(visible && *visible, "a minimised window counts as visible");
             check(window->set_fullscreen(true).ok(), "set_fullscreen");
             auto fullscreen = window->is_fullscreen();
             check(fullscreen && *fullscreen, "is_fullscreen after set_fullscreen(true)");
             auto url = window->url();
             check(url && url->to_string() == "dorv://localhost/cli.js", "url from a worker");
             check(window->eval("document.title = 'evaluated'").ok(), "eval");
             auto other = handle->build_webview_window(window_at("second", "/cli.js"));
             check(other.ok() && handle->get_webview_window("second") != nullptr, "build from a worker");
             check(handle->primary_monitor().has_value(), "primary monitor");
             check(window->close().ok(), "close from a worker");
             worker_done = true;
           });
           when([] { return worker_done.load() && !t::native_window(*window); },
                [&app] {
                  worker.join();
                  check(saw("second:finished:dorv://localhost/cli.js") || app.get_webview_window("second") != nullptr,
                        "second window");
                  auto after = window->set_title("gone");
                  check(!after && after.error().message == "the window is gone", "an op on a gone window");
                  app.exit(0);
                });
         });
    return {};
  };
  run_scenario(std::move(builder), context_with({}));
}

TEST_F(GtkBackend, HiddenWindowAndOperationsFromAnotherThread) {
  EXPECT_EXIT(ScenarioHiddenWindowAndOperationsFromAnotherThread(), ::testing::ExitedWithCode(0), "SCENARIO OK");
}

// ---- pop-ups and downloads ----

constexpr const char* kOpener = "<!doctype html><title>opener</title><p>page</p>";
// Carries no script of its own, so the loads counter seen in the pop-up can come from its init
// script alone.
constexpr const char* kPopup = "<!doctype html><title>popup</title>";

[[noreturn]] void ScenarioPopups() {
  isolate();
  static WindowHandle main_window;
  static std::vector<std::string> requests;
  AppBuilder builder;
  builder.on_page_load = [](const WindowHandle& w, const PageLoadPayload& payload) {
    g_events.push_back(w->label() + ":" + load_event_text(payload));
  };
  builder.setup = [](App& app) -> Result<void> {
    auto settings = window_at("main", "/index.html");
    settings.init_scripts = {{"window.loads = (window.loads || 0) + 1", false}};
    AppHandle handle = app.handle();
    settings.on_new_window = [handle](const Url& url, const WindowFeatures& features) -> NewWindowResponse {
      requests.push_back(url.to_string());
      if (url.path() == "/deny.html") return {};
      auto popup = window_at("popup", "");
      popup.url = ExternalUrl{url};
      popup.inner_size = LogicalSize{800, 600};
      popup.init_scripts = {{"window.loads = (window.loads || 0) + 1", false}};
      popup.features = features;
      popup.focused = true;
      auto built = handle->build_webview_window(std::move(popup));
      check(built.ok(), "pop-up build: " + (built ? "" : built.error().message));
      return {built ? *built : nullptr};
    };
    auto built = app.build_webview_window(std::move(settings));
    if (!built) return fail(built.error());
    main_window = *built;
    WebKitSettings* ws = webkit_web_view_get_settings(t::native_view(*main_window));
    webkit_settings_set_javascript_can_open_windows_automatically(ws, TRUE);
    when([] { return saw("main:finished:dorv://localhost/index.html"); },
         [&app] {
           t::evaluate(*main_window,
                       // Each request, denied or not, must leave the opener as it was.
                       "const denied = [1, 2, 3, 4, 5].every(() => window.open('/deny.html') === null);"
                       "window.popup = window.open('/popup.html', '_blank', 'width=300,height=200');"
                       "return {denied, opened: window.popup !== null};",
                       [&app](Result<std::string> result) {
                         auto value = nlohmann::json::parse(result ? *result : "{}");
                         check(value["denied"] == true && value["opened"] == true, "window.open: " + value.dump());
                         when([] { return saw("popup:finished:dorv://localhost/popup.html"); },
                              [&app] {
                                auto popup = app.get_webview_window("popup");
                                t::evaluate(*popup,
                                            "return {opener: window.opener !== null, loads: window.loads,"
                                            " title: document.title};",
                                            [&app, popup](Result<std::string> r) {
                                              auto v = nlohmann::json::parse(r ? *r : "{}");
                                              check(v["opener"] == true, "window.opener: " + v.dump());
                                              check(v["loads"] == 1, "pop-up init scripts: " + v.dump());
                                              int w = 0, h = 0;
                                              gtk_window_get_size(t::native_window(*popup), &w, &h);
                                              check(w == 300 && h == 200,
                                                    "pop-up size " + std::to_string(w) + "x" + std::to_string(h));
                                              t::evaluate(
                                                  *main_window, "return {path: location.pathname, loads: window.loads}",
                                                  [&app](Result<std::string> m) {
                                                    auto mv = nlohmann::json::parse(m ? *m : "{}");
                                                    check(mv["path"] == "/index.html" && mv["loads"] == 1,
                                                          "opener after: " + mv.dump());
                                                    std::vector<std::string> expected(5, "dorv://localhost/deny.html");
                                                    expected.push_back("dorv://localhost/popup.html");
                                                    check(requests == expected, "requests");
                                                    app.exit(0);
                                                  });
                                            });
                              });
                       });
         });
    return {};
  };
  run_scenario(std::move(builder), context_with({{"/index.html", kOpener}, {"/popup.html", kPopup}}));
}

TEST_F(GtkBackend, Popups) { EXPECT_EXIT(ScenarioPopups(), ::testing::ExitedWithCode(0), "SCENARIO OK"); }

// A loopback HTTP server on the main loop: every request gets `response`.
std::uint16_t serve_once_per_request(std::string response) {
  // The text is moved into the handler once and copied out for every request, so each one gets the
  // complete response.
  return child::serve_on_loopback([response = std::move(response)](const std::string&) { return response; });
}

// Downloads the page starts go to the hook: it chooses the destination or
// cancels; a file already there is never replaced; responses the view would
// not show (here an attachment) become downloads.
[[noreturn]] void ScenarioDownloads() {
  const fs::path root = isolate();
  static fs::path folder;
  folder = root / "downloads";
  fs::create_directories(folder);
  std::ofstream(folder / "kept.bin") << "old";
  static WindowHandle window;
  static int round = 0;
  AppBuilder builder;
  builder.on_page_load = [](const WindowHandle& w, const PageLoadPayload& payload) {
    g_events.push_back(w->label() + ":" + load_event_text(payload));
  };
  builder.setup = [](App& app) -> Result<void> {
    static std::uint16_t port = serve_once_per_request(
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=\"report.txt\"\r\n"
        "Content-Length: 6\r\nConnection: close\r\n\r\nreport");
    auto settings = window_at("main", "/index.html");
    settings.on_download = [](const WindowHandle& w, DownloadEvent& event) {
      check(w->label() == "main", "download window");
      if (event.kind == DownloadEvent::Kind::Requested) {
        g_events.push_back("requested:" + event.url.scheme() + ":" + event.destination.string());
        if (round == 0) event.destination = folder / "file.bin";
        if (round == 2) event.destination = folder / "kept.bin";
        if (round == 3) event.destination = folder / event.destination.filename();
        return round != 1;
      }
      g_events.push_back(std::string("finished:") + (event.success ? "ok:" : "failed:") +
                         event.destination.filename().string());
      return true;
    };
    auto built = app.build_webview_window(std::move(settings));
    if (!built) return fail(built.error());
    window = *built;
    auto blob = [] {
      check(window
                ->eval("{ const a = document.createElement('a');"
                       "a.href = URL.createObjectURL(new Blob(['binary-bytes']));"
                       "a.download = 'file.bin'; document.body.append(a); a.click(); }")
                .ok(),
            "eval");
    };
    auto requests = [] {
      return std::count_if(g_events.begin(), g_events.end(),
                           [](const auto& e) { return e.rfind("requested:", 0) == 0; });
    };
    when([] { return saw("main:finished:dorv://localhost/index.html"); },
         [blob, requests, &app] {
           blob();
           when([] { return saw("finished:ok:file.bin"); },
                [blob, requests, &app] {
                  round = 1;
                  blob();
                  when([requests] { return requests() == 2; },
                       [blob, &app] {
                         round = 2;
                         blob();
                         when([] { return saw("finished:failed:kept.bin"); },
                              [&app] {
                                round = 3;
                                check(
                                    window
                                        ->eval("location.href = 'http://127.0.0.1:" + std::to_string(port) + "/report'")
                                        .ok(),
                                    "eval");
                                when([] { return saw("finished:ok:report.txt"); },
                                     [&app] {
                                       auto read = [](const fs::path& path) {
                                         std::ifstream in(path);
                                         return std::string((std::istreambuf_iterator<char>(in)), {});
                                       };
                                       check(read(folder / "file.bin") == "binary-bytes", "downloaded blob");
                                       check(read(folder / "kept.bin") == "old", "an existing file was replaced");
                                       check(read(folder / "report.txt") == "report", "downloaded attachment");
                                       check(std::count_if(
                                                 g_events.begin(), g_events.end(),
                                                 [](const auto& e) { return e.rfind("finished:", 0) == 0; }) == 3,
                                             "the cancelled download reported an end");
                                       check(saw("requested:blob:file.bin") && saw("requested:http:report.txt"),
                                             "proposed names");
                                       app.exit(0);
                                     });
                              });
                       });
                });
         });
    return {};
  };
  run_scenario(std::move(builder), context_with({{"/index.html", kOpener}}));
}

TEST_F(GtkBackend, Downloads) { EXPECT_EXIT(ScenarioDownloads(), ::testing::ExitedWithCode(0), "SCENARIO OK"); }

// ---- tray and application queries ----

GdkEventButton* button_event(GdkEventType type, guint button, GdkWindow* window) {
  // The event comes zero-filled, and the caller must release it with gdk_event_free().
  auto* event = reinterpret_cast<GdkEventButton*>(gdk_event_new(type));
  event->button = button;
  // Freeing the event drops a reference to its window, so the event needs one of its own; without
  // it the anchor's window would lose a reference that it still needs.
  event->window = GDK_WINDOW(g_object_ref(window));
  event->time = GDK_CURRENT_TIME;
  // A synthetic event has no device, while code that handles a real click, such as opening a menu,
  // may ask for one.
  gdk_event_set_device(reinterpret_cast<GdkEvent*>(event),
                       gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
  return event;
}

[[noreturn]] void ScenarioTraysAndAppQueries() {
  isolate();
  AppBuilder builder;
  builder.plugin(Facility{"first", {}, {}}).plugin(Facility{"second", {}, {}});
  builder.setup = [](App& app) -> Result<void> {
    GtkStatusIcon* declared = t::tray_status_icon(app, kDeclaredTrayId);
    check(declared != nullptr, "the declared tray is missing");
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (declared) {
      GdkPixbuf* pixbuf = gtk_status_icon_get_pixbuf(declared);
      check(pixbuf && gdk_pixbuf_get_width(pixbuf) == 512, "declared tray image");
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
    check(app.remove_tray_by_id(kDeclaredTrayId), "remove the declared tray");
    check(!app.remove_tray_by_id(kDeclaredTrayId), "removed twice");

    TraySettings tray;
    tray.menu = {{"hide_app", "Hide"}, {"quit", "Quit"}};
    tray.on_menu_event = [](App&, const std::string& id) { g_events.push_back("menu:" + id); };
    tray.on_icon_event = [](App&, const TrayIconEvent& e) {
      g_events.push_back(std::string("icon:") + (e.button == TrayIconEvent::Button::Left ? "left" : "other") +
                         (e.button_state == TrayIconEvent::ButtonState::Up ? ":up" : ":down"));
    };
    auto icon = *app.default_window_icon();
    tray.icon = OwnedImage{icon.width, icon.height, std::string(icon.rgba)};
    check(app.build_tray(tray).ok(), "build_tray");
    check(t::tray_status_icon(app, "tray-1") != nullptr, "a generated id");
    tray.id = "tray-1";
    check(!app.build_tray(tray).ok(), "a tray id in use was accepted");
    tray.id = "broken";
    tray.icon->rgba.resize(10);
    check(!app.build_tray(tray).ok(), "a broken image was accepted");

    GtkStatusIcon* status = t::tray_status_icon(app, "tray-1");
    GtkMenu* menu = t::tray_menu(app, "tray-1");
    GtkWidget* anchor = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show(anchor);
    GdkWindow* where = gtk_widget_get_window(anchor);
    gboolean handled = FALSE;
    auto* press = button_event(GDK_BUTTON_PRESS, 1, where);
    g_signal_emit_by_name(status, "button-press-event", press, &handled);
    check(!gtk_widget_get_mapped(GTK_WIDGET(menu)), "the menu opened on the press");
    auto* release = button_event(GDK_BUTTON_RELEASE, 1, where);
    g_signal_emit_by_name(status, "button-release-event", release, &handled);
    check(gtk_widget_get_mapped(GTK_WIDGET(menu)), "the menu did not open after the release");
    gtk_menu_popdown(menu);
    gdk_event_free(reinterpret_cast<GdkEvent*>(press));
    gdk_event_free(reinterpret_cast<GdkEvent*>(release));
    GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
    check(g_list_length(items) == 2, "menu items");
    gtk_menu_item_activate(GTK_MENU_ITEM(g_list_nth_data(items, 1)));
    g_list_free(items);
    check(g_events == std::vector<std::string>{"icon:left:down", "icon:left:up", "menu:quit"}, "tray events");

    check(t::facility_names(app) == std::vector<std::string>{"first", "second"}, "facilities");
    auto exe = app.executable_icon();
    check(exe && exe->width == 256 && exe->rgba.size() == 256u * 256 * 4, "executable icon");
    auto monitor = app.primary_monitor();
    check(monitor && monitor->scale_factor == 1.0, "primary monitor");
    auto data = app.path().app_data_dir();
    check(data && *data == fs::path(getenv("XDG_DATA_HOME")) / "com.dorv.a14e09e", "path resolver");
    static std::atomic<bool> ran{false};
    app.runtime().spawn([] { ran = true; });
    when([] { return ran.load(); }, [&app] { app.exit(0); });
    return {};
  };
  run_scenario(std::move(builder), context_with({}));
}

TEST_F(GtkBackend, TraysAndAppQueries) {
  EXPECT_EXIT(ScenarioTraysAndAppQueries(), ::testing::ExitedWithCode(0), "SCENARIO OK");
}

}  // namespace
}  // namespace dorv::shell::gtk
