// The page-side bridge on a real display (Xvfb in CI): pages call native
// commands through the web process extension; each case runs a whole
// application in a child process, since the run loop ends the process.
#include <gtest/gtest.h>
// After GoogleTest: the X11 headers define macros such as None and Bool.
#include <brotli/encode.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "gtk/backend_probe.h"
#include "gtk/child_support.h"
#include "shell/backend.h"
#include "shell/context.h"
#include "shell/gtk/bridge.h"

namespace dorv::shell::gtk {
namespace {

namespace fs = std::filesystem;
namespace t = testing;
using nlohmann::json;

// ---- the child's side: one application per process ----

using child::g_failures;

using child::check;
using child::when;

// The scenarios read this name in the child through isolate(), and the GtkBridge fixture passes
// the same name to its base class. Both sides have to agree on it, so change it only here.
constexpr const char* kRootVariable = "DORV_BRIDGE_TEST_ROOT";

fs::path isolate() { return child::isolate_under(kRootVariable); }

// Makes a handler of the isolated home the desktop's default for web and
// mail addresses: it writes each address it is given, one a line, to the
// file returned.
fs::path record_opened_addresses(const fs::path& root) {
  const fs::path record = root / "opened.txt";
  const fs::path applications = root / "data" / "applications";
  fs::create_directories(applications);
  std::ofstream(applications / "dorv-test-opener.desktop")
      << "[Desktop Entry]\nType=Application\nName=Recorder\n"
      << "Exec=sh -c 'echo \"$1\" >> " << record.string() << "' sh %u\n"
      << "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\n";
  std::ofstream(root / "config" / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/http=dorv-test-opener.desktop\n"
      << "x-scheme-handler/https=dorv-test-opener.desktop\nx-scheme-handler/mailto=dorv-test-opener.desktop\n";
  return record;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Compresses in one call, because context_with stores page texts in the asset table in compressed
// form.
std::string brotli(const std::string& text) {
  std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
  // `size` works in both directions: it goes in as the room available in `out` and comes back as
  // the number of bytes written. The resize below depends on this to cut off the unused zero
  // bytes, which would otherwise become part of the asset.
  std::size_t size = out.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_DEFAULT_MODE, text.size(),
                        reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                        reinterpret_cast<std::uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

// The build's context (its grant, its API scripts) with these pages as its
// assets.
AppContext context_with(const std::map<std::string, std::string>& files) {
  // The generated context supplies the real configuration and grant, so the refusals the scenarios
  // expect are those of the build itself; only the asset table is replaced further down.
  auto context = create_generated_context(embedded_asset_table());
  if (!context) {
    std::fprintf(stderr, "context: %s\n", context.error().message.c_str());
    // Ends the child at once with a status of its own. The tests expect status 0, so a context
    // that cannot be created fails them, with the message above on stderr.
    _exit(90);
  }
  // A deque keeps references to its elements valid when more are added at the end, which a vector
  // would not. Being static, the strings also outlive this function, so table entries may go on
  // referring to them while the application runs.
  static std::deque<std::string> storage;
  std::vector<AssetTable::Entry> entries;
  for (const auto& [key, text] : files) {
    storage.push_back(key);
    // This reference is taken before the compressed text is pushed and used after it, which is
    // sound only because the deque does not move its elements.
    const std::string& stored_key = storage.back();
    storage.push_back(brotli(text));
    entries.push_back({stored_key, storage.back()});
  }
  context->assets = AssetTable(std::move(entries), {});
  return std::move(*context);
}

// Builds and runs the application; the child prints "SCENARIO OK" at the
// exit event when every check held.
[[noreturn]] void run_scenario(AppBuilder builder, AppContext context) {
  child::run_child_app(std::move(builder), std::move(context));
}

WebviewWindowSettings window_at(std::string label, std::string path) {
  WebviewWindowSettings settings;
  settings.label = std::move(label);
  settings.url = AppPath{std::move(path)};
  return settings;
}

// What reached the application's handler, by command (main thread).
struct Seen {
  std::string label;
  std::string args_json;
  std::string frame_origin;
  bool main_frame = false;
};
// A second call of the same command overwrites the first, so the scenarios give each calling frame
// a command name of its own. Reading with [] adds an empty record for a command that never came,
// so its checks fail on empty fields; to ask whether a command came at all, use count().
std::map<std::string, Seen> g_seen;

// Records the call and answers {"echo": arguments}.
bool echo_handler(const InvokeRequest& request, InvokeResponder respond) {
  g_seen[request.command] = {request.webview ? request.webview->label() : "", request.args_json, request.frame_origin,
                             request.main_frame};
  json args = json::parse(request.args_json, nullptr, false);
  respond(json{{"echo", args}}.dump());
  return true;
}

// Polled by when(), so it must cope with a window that does not exist yet: an empty handle or a
// missing view counts as not finished. The address is checked too, because a view that has not
// begun its first load is not loading either and would pass too early.
bool finished(const WindowHandle& window) {
  WebKitWebView* view = window ? t::native_view(*window) : nullptr;
  return view && !webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view);
}

// Builds the window into `window` and runs `then` on the main loop once its
// page has loaded.
Result<void> build_then(App& app, WebviewWindowSettings settings, WindowHandle& window, std::function<void()> then) {
  auto built = app.build_webview_window(std::move(settings));
  if (!built) return fail(built.error());
  window = *built;
  when([&window] { return finished(window); }, std::move(then));
  return {};
}

// Evaluates `body` in the window's page and checks its JSON value with `verify`.
void expect_page(const WindowHandle& window, const std::string& body, std::function<void(const json&)> verify) {
  // The answer comes later on the main loop, so `verify` is moved into the callback, and whatever
  // it refers to must still be alive then. `body` may use await and return, and its value arrives
  // here as JSON text.
  t::evaluate(*window, body, [verify = std::move(verify)](Result<std::string> result) {
    check(result.ok(), "evaluate: " + (result ? "" : result.error().message));
    // `verify` is called even when the evaluation failed, with a null value, because the scenarios
    // end the application from inside it.
    verify(result ? json::parse(*result, nullptr, false) : json());
  });
}

// A loopback HTTP server on the main loop with fixed pages by path.
std::uint16_t serve(std::map<std::string, std::string> pages) {
  return child::serve_on_loopback([routes = std::move(pages)](const std::string& path) {
    auto page = routes.find(path);
    const std::string body = page == routes.end() ? "not found" : page->second;
    const char* status = page == routes.end() ? "404 Not Found" : "200 OK";
    return std::string("HTTP/1.1 ") + status +
           "\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
  });
}

class GtkBridge : public child::ChildAppTest {
 protected:
  // The same variable that isolate() reads in the child.
  GtkBridge() : ChildAppTest(kRootVariable) {}
};

// Awaits a promise; gives "resolved", or the rejection's message (marked
// when it is not an Error of the calling page).
constexpr const char* kOutcome =
    "const outcome = async (p) => { try { await p; return 'resolved'; }"
    " catch (e) { return (e instanceof Error ? '' : 'not an Error: ') + e.message; } };";

// ---- frames ----

// Calls from the top page and from subframes carry the calling frame's own
// address and main-frame flag; a cross-origin subframe never borrows the top
// page's identity for the grant; a bridge function kept from a document its
// frame has left is refused.
[[noreturn]] void ScenarioCallsCarryTheirFrame() {
  isolate();
  static std::uint16_t port = serve({{"/frame.html",
                                      "<!doctype html><script>(async () => {"
                                      "const w = __DORV__.window.getCurrentWindow();"
                                      "const app = await __DORV__.core.invoke('from_remote_frame', {n: 2});"
                                      "let plugin; try { await w.isFullscreen(); plugin = 'resolved'; }"
                                      " catch (e) { plugin = e.message; }"
                                      "parent.postMessage({app, plugin}, '*');"
                                      "})();</script>"}});
  static WindowHandle window;
  AppBuilder builder;
  builder.invoke_handler = echo_handler;
  builder.setup = [](App& app) -> Result<void> {
    return build_then(app, window_at("dorv", "/index.html"), window, [&app] {
      expect_page(window,
                  std::string(kOutcome) +
                      "const top = await __DORV__.core.invoke('from_top', {x: 1, text: 'caf\\u00e9'});"
                      "const remote = await window.remoteAnswer;"
                      "const frame = document.getElementById('local');"
                      "await window.localLoaded;"
                      "const kept = frame.contentWindow.__DORV_IPC__;"
                      "await new Promise((r) => { frame.onload = r; frame.src = '/b.html'; });"
                      // An error of the left document's realm, where the function belongs.
                      "const stale = await kept('from_left_document', '{}').then(() => 'resolved', (e) => e.message);"
                      "const fresh = JSON.parse(await frame.contentWindow.__DORV_IPC__('from_local_frame', '{}'));"
                      "return {top, remote, stale, fresh};",
                  [&app](const json& value) {
                    check(value["top"] == json{{"echo", {{"x", 1}, {"text", "caf\u00e9"}}}}, "top: " + value.dump());
                    check(value["remote"] == json{{"app", {{"echo", {{"n", 2}}}}},
                                                  {"plugin", "Command plugin:window|is_fullscreen not allowed by ACL"}},
                          "remote frame: " + value.dump());
                    check(value["stale"] == "this page bridge belongs to a document that its frame has left",
                          "kept function: " + value.dump());
                    check(value["fresh"] == json{{"echo", json::object()}}, "fresh: " + value.dump());

                    const Seen& top = g_seen["from_top"];
                    check(top.label == "dorv" && top.frame_origin == "dorv://localhost" && top.main_frame &&
                              json::parse(top.args_json) == json{{"x", 1}, {"text", "caf\u00e9"}},
                          "top request: " + top.label + " " + top.frame_origin + " " + top.args_json);
                    const Seen& remote = g_seen["from_remote_frame"];
                    check(remote.label == "dorv" && !remote.main_frame &&
                              remote.frame_origin == "http://127.0.0.1:" + std::to_string(port),
                          "remote frame request: " + remote.frame_origin);
                    const Seen& local = g_seen["from_local_frame"];
                    check(local.frame_origin == "dorv://localhost" && !local.main_frame,
                          "local frame request: " + local.frame_origin);
                    check(!g_seen.count("from_left_document"), "the kept function reached the handler");
                    app.exit(0);
                  });
    });
  };
  const std::string index =
      "<!doctype html><script>"
      "window.remoteAnswer = new Promise((r) => addEventListener('message', (e) => r(e.data)));"
      "</script>"
      "<iframe src=\"http://127.0.0.1:" +
      std::to_string(port) +
      "/frame.html\"></iframe>"
      "<iframe id=\"local\" src=\"/a.html\"></iframe>"
      "<script>window.localLoaded = new Promise((r) => { document.getElementById('local').onload = r; });</script>";
  run_scenario(std::move(builder), context_with({{"/index.html", index},
                                                 {"/a.html", "<!doctype html><p>a</p>"},
                                                 {"/b.html", "<!doctype html><p>b</p>"}}));
}

// EXPECT_EXIT runs the scenario in a child process and asks for both status 0 and the text on its
// stderr, so a child that merely exits early without the final line does not pass.
TEST_F(GtkBridge, CallsCarryTheirFrame) {
  EXPECT_EXIT(ScenarioCallsCarryTheirFrame(), ::testing::ExitedWithCode(0), "SCENARIO OK");
}

// ---- which document calls ----

// A loopback port that takes connections and never answers: a navigation
// there stays pending.
std::uint16_t hold_on_loopback() {
  static std::vector<GSocketConnection*> held;
  GSocketListener* listener = G_SOCKET_LISTENER(g_socket_service_new());
  const std::uint16_t port = g_socket_listener_add_any_inet_port(listener, nullptr, nullptr);
  g_signal_connect(listener, "incoming",
                   G_CALLBACK(+[](GSocketService*, GSocketConnection* connection, GObject*, gpointer) -> gboolean {
                     held.push_back(G_SOCKET_CONNECTION(g_object_ref(connection)));
                     return TRUE;
                   }),
                   nullptr);
  g_socket_service_start(G_SOCKET_SERVICE(listener));
  return port;
}

// Sets its own document's location to `target` and, while that navigation
// is pending, keeps calling the bridge function it kept: a granted plugin
// command and an application command. Gives the outcomes it saw.
constexpr const char* kCallWhileLeaving =
    "<!doctype html><script>"
    "window.leaveAndCall = async (target) => {"
    "  const kept = window.__DORV_IPC__;"
    "  const outcome = (p) => p.then((v) => 'resolved ' + v, (e) => e.message);"
    "  const seen = {before: await outcome(kept('plugin:window|is_fullscreen', '{}'))};"
    "  location.href = target;"
    "  const during = new Set();"
    "  const end = Date.now() + 1500;"
    "  while (Date.now() < end) {"
    "    during.add(await outcome(kept('plugin:window|is_fullscreen', '{}')));"
    "    await new Promise((r) => setTimeout(r, 5));"
    "  }"
    "  seen.during = [...during];"
    "  seen.app = await outcome(kept('while_leaving', '{}'));"
    "  return seen;"
    "};"
    "</script>";

// An http page, which the grant refuses, starts a navigation to an https
// address, which it would allow, that stays pending; the leaving document's
// calls are still judged as its own, in a subframe and in the main frame.
[[noreturn]] void ScenarioALeavingDocumentKeepsItsOrigin() {
  isolate();
  static std::uint16_t port =
      serve({{"/caller.html", std::string(kCallWhileLeaving) + "<iframe src=\"/caller.html?frame\"></iframe>"},
             {"/caller.html?frame", kCallWhileLeaving}});
  static std::uint16_t held = hold_on_loopback();
  static WindowHandle window;
  AppBuilder builder;
  builder.invoke_handler = echo_handler;
  builder.setup = [](App& app) -> Result<void> {
    auto settings = window_at("dorv", "");
    settings.url = ExternalUrl{*Url::parse("http://127.0.0.1:" + std::to_string(port) + "/caller.html")};
    const std::string pending = "'https://127.0.0.1:" + std::to_string(held) + "/next'";
    const std::string refused = "Command plugin:window|is_fullscreen not allowed by ACL";
    const std::string http_origin = "http://127.0.0.1:" + std::to_string(port);
    return build_then(app, std::move(settings), window, [&app, pending, refused, http_origin] {
      expect_page(
          window, "return await frames[0].leaveAndCall(" + pending + ");",
          [&app, pending, refused, http_origin](const json& frame) {
            const json wanted = {{"before", refused}, {"during", {refused}}, {"app", "resolved {\"echo\":{}}"}};
            check(frame == wanted, "subframe: " + frame.dump());
            check(g_seen["while_leaving"].frame_origin == http_origin && !g_seen["while_leaving"].main_frame,
                  "subframe's application call: " + g_seen["while_leaving"].frame_origin);
            g_seen.clear();
            expect_page(
                window, "return await leaveAndCall(" + pending + ");", [&app, wanted, http_origin](const json& top) {
                  check(top == wanted, "main frame: " + top.dump());
                  check(g_seen["while_leaving"].frame_origin == http_origin && g_seen["while_leaving"].main_frame,
                        "main frame's application call: " + g_seen["while_leaving"].frame_origin);
                  app.exit(0);
                });
          });
    });
  };
  run_scenario(std::move(builder), context_with({}));
}

TEST_F(GtkBridge, ALeavingDocumentKeepsItsOrigin) {
  EXPECT_EXIT(ScenarioALeavingDocumentKeepsItsOrigin(), ::testing::ExitedWithCode(0), "SCENARIO OK");
}

// In the granted app page, documents without an origin of their own (a
// sandboxed frame, data:, srcdoc and about:blank documents) are refused the
// granted commands, while a same-origin frame is allowed them.
[[noreturn]] void ScenarioDocumentsWithoutAnOriginOfTheirOwn() {
  isolate();
  static WindowHandle window;
  AppBuilder builder;
  builder.invoke_handler = echo_handler;
  builder.setup = [](App& app) -> Result<void> {
    return build_then(app, window_at("dorv", "/index.html"), window, [&app] {
      expect_page(window,
                  "const outcome = (p) => p.then((v) => 'resolved ' + v, (e) => e.message);"
                  "const seen = await window.probes;"
                  "const blank = document.createElement('iframe');"
                  "document.body.appendChild(blank);"
                  "seen.blank = await outcome(blank.contentWindow.__DORV_IPC__('plugin:window|is_fullscreen', '{}'));"
                  "seen.top = await outcome(__DORV_IPC__('plugin:window|is_fullscreen', '{}'));"
                  "return seen;",
                  [&app](const json& seen) {
                    const std::string refused = "Command plugin:window|is_fullscreen not allowed by ACL";
                    const json wanted = {{"top", "resolved false"}, {"same", "resolved false"}, {"sandboxed", refused},
                                         {"data", refused},         {"srcdoc", refused},        {"blank", refused}};
                    check(seen == wanted, "outcomes: " + seen.dump());
                    app.exit(0);
                  });
    });
  };
  // Each frame reports its own outcome to the top page.
  const auto probe = [](const std::string& who) {
    return "<script>__DORV_IPC__('plugin:window|is_fullscreen', '{}').then((v) => 'resolved ' + v,"
           " (e) => e.message).then((r) => parent.postMessage({who: '" +
           who + "', r}, '*'));</script>";
  };
  const std::string index =
      "<!doctype html><script>"
      "window.probes = new Promise((resolve) => { const seen = {};"
      "  addEventListener('message', (e) => { seen[e.data.who] = e.data.r;"
      "    if (Object.keys(seen).length === 4) resolve(seen); }); });"
      "</script>"
      "<iframe src=\"/probe.html?same\"></iframe>"
      "<iframe sandbox=\"allow-scripts\" src=\"/sandboxed.html\"></iframe>"
      "<iframe src=\"data:text/html," +
      probe("data") +
      "\"></iframe>"
      "<iframe srcdoc=\"" +
      probe("srcdoc") + "\"></iframe>";
  run_scenario(
      std::move(builder),
      context_with({{"/index.html", index}, {"/probe.html", probe("same")}, {"/sandboxed.html", probe("sandboxed")}}));
}

TEST_F(GtkBridge, DocumentsWithoutAnOriginOfTheirOwn) {
  EXPECT_EXIT(ScenarioDocumentsWithoutAnOriginOfTheirOwn(), ::testing::ExitedWithCode(0), "SCENARIO OK");
}

// ---- the shell's commands, the grant and the application's handler ----

// In the main window "dorv" on the app's own page the granted plugin
// commands run; the opener refuses anything but web, mail and telephone
// addresses; unknown commands are not found; answers may come later from
// another thread, a call the handler drops still settles, and a call
// answered more than once settles with the first answer. A pop-up
// ("dorv-1") calls through its own view: its plugin calls are refused, its
// application calls are routed with its own label. Texts cross the bridge
// whole as UTF-8: what does not read as UTF-8 (a stray byte, a NUL, a lone
// surrogate) arrives as U+FFFD.
[[noreturn]] void ScenarioCommandsAndTheGrant() {
  static fs::path opened = record_opened_addresses(isolate());
  static WindowHandle main_window;
  AppBuilder builder;
  builder.invoke_handler = [](const InvokeRequest& request, InvokeResponder respond) {
    if (request.command == "later") {
      std::thread([respond] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        respond(std::string("\"late\""));
      }).detach();
      return true;
    }
    if (request.command == "dropped") return true;
    if (request.command == "answered_then_unknown") {
      // The first answer settles the call: the router's not-found and a
      // later answer from another thread are dropped.
      respond(std::string("1"));
      std::thread([respond] { respond(std::string("2")); }).detach();
      return false;
    }
    if (request.command == "mangled_error") {
      respond(
          fail(Error(std::string("a\0b\xff"
                                 "c",
                                 5))));
      return true;
    }
    if (request.command == "mangled_result") {
      respond(std::string("\"x\xffy\""));
      return true;
    }
    if (request.command == "arguments_text") {
      respond(json(request.args_json).dump());
      return true;
    }
    if (request.command == "not_mine") return false;
    return echo_handler(request, respond);
  };
  builder.setup = [](App& app) -> Result<void> {
    auto settings = window_at("dorv", "/index.html");
    AppHandle handle = app.handle();
    settings.on_new_window = [handle](const Url& url, const WindowFeatures& features) -> NewWindowResponse {
      auto popup = window_at("dorv-1", "");
      popup.url = ExternalUrl{url};
      popup.features = features;
      auto built = handle->build_webview_window(std::move(popup));
      check(built.ok(), "pop-up build");
      return {built ? *built : nullptr};
    };
    auto built = app.build_webview_window(std::move(settings));
    if (!built) return fail(built.error());
    main_window = *built;
    webkit_settings_set_javascript_can_open_windows_automatically(
        webkit_web_view_get_settings(t::native_view(*main_window)), TRUE);
    when([] { return finished(main_window); },
         [&app] {
           expect_page(
               main_window,
               std::string(kOutcome) +
                   "const w = __DORV__.window.getCurrentWindow();"
                   "const out = {label: w.label, before: await w.isFullscreen()};"
                   "await w.setFullscreen(true);"
                   "out.after = await w.isFullscreen();"
                   "await w.setFullscreen(false);"
                   "out.drag = await outcome(w.startDragging());"
                   "out.badFlag = await outcome(__DORV__.core.invoke('plugin:window|set_fullscreen', {value: 'yes'}));"
                   "out.notMine = await outcome(__DORV__.core.invoke('not_mine'));"
                   "out.notGranted = await outcome("
                   "  __DORV__.core.invoke('plugin:opener|open_url', {url: 'https://example.com/'}));"
                   "out.file = await outcome(__DORV__.shell.open('file:///etc/passwd'));"
                   "out.script = await outcome(__DORV__.shell.open('javascript:alert(1)'));"
                   "out.web = await __DORV__.shell.open('https://example.com/page');"
                   "out.join = await __DORV__.core.invoke('plugin:path|join', {paths: ['/a', 'b/../c']});"
                   "out.first = await __DORV__.core.invoke('answered_then_unknown');"
                   "out.granted = await __DORV__.notification.isPermissionGranted();"
                   "out.notify = await outcome(__DORV__.notification.sendNotification('hi'));"
                   "out.theme = await __DORV__.core.invoke('plugin:window|theme');"
                   "out.devtools = await __DORV__.core.invoke('plugin:webview|internal_toggle_devtools');"
                   "out.later = await __DORV__.core.invoke('later');"
                   "out.dropped = await outcome(__DORV__.core.invoke('dropped'));"
                   "out.mangledError = await outcome(__DORV__.core.invoke('mangled_error'));"
                   "out.mangledResult = await __DORV__.core.invoke('mangled_result');"
                   "out.lone = await __DORV_IPC__('arguments_text', '\"\\ud800\\ud83d\\ude00 \\udc00\"')"
                   "  .then(JSON.parse);"
                   "out.nul = await __DORV_IPC__('arguments_text', '\"a\\u0000b\"').then(JSON.parse);"
                   "out.modules = ['globalShortcut', 'http', 'notification', 'opener', 'shell', 'windowState']"
                   "  .filter((m) => __DORV__[m]);"
                   "window.open('/popup.html');"
                   "return out;",
               [&app](const json& out) {
                 const std::string kOnlyWeb = "only http, https, mailto and tel addresses are opened";
                 const json expected = {{"label", "dorv"},
                                        {"before", false},
                                        {"after", true},
                                        {"drag", "start_dragging needs a pointer button held down on the page"},
                                        {"badFlag", "plugin:window|set_fullscreen needs a boolean 'value'"},
                                        {"notMine", "command not_mine not found"},
                                        {"notGranted", "Command plugin:opener|open_url not allowed by ACL"},
                                        {"file", "refusing to open 'file:///etc/passwd': " + kOnlyWeb},
                                        {"script", "refusing to open 'javascript:alert(1)': " + kOnlyWeb},
                                        {"web", nullptr},
                                        {"join", "/a/c"},
                                        {"first", 1},
                                        {"granted", true},
                                        {"notify", "plugin:notification|notify is not available on this desktop"},
                                        {"devtools", nullptr},
                                        {"later", "late"},
                                        {"dropped", "command dropped was dropped without an answer"},
                                        {"mangledError", "a\ufffdb\ufffdc"},
                                        {"mangledResult", "x\ufffdy"},
                                        {"lone", "\"\ufffd\U0001F600 \ufffd\""},
                                        {"nul", "\"a\ufffdb\""},
                                        // Only the modules whose commands the bridge serves.
                                        {"modules", {"notification", "shell"}}};
                 json compared = out;
                 check(out["theme"] == "light" || out["theme"] == "dark", "theme: " + out.dump());
                 if (compared.is_object()) compared.erase("theme");
                 check(compared == expected, "main window: " + compared.dump() + "\n  expected " + expected.dump());
                 WebKitWebView* view = t::native_view(*main_window);
                 check(webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view)) &&
                           webkit_web_inspector_get_web_view(webkit_web_view_get_inspector(view)) != nullptr,
                       "the inspector is not shown");
                 when([&app] { return finished(app.get_webview_window("dorv-1")); },
                      [&app] {
                        expect_page(
                            app.get_webview_window("dorv-1"),
                            std::string(kOutcome) +
                                "const w = __DORV__.window.getCurrentWindow();"
                                "return {label: w.label, plugin: await outcome(w.isFullscreen()),"
                                " app: await __DORV__.core.invoke('from_popup', {})};",
                            [&app](const json& popup) {
                              const json wanted = {{"label", "dorv-1"},
                                                   {"plugin", "Command plugin:window|is_fullscreen not allowed by ACL"},
                                                   {"app", {{"echo", json::object()}}}};
                              check(popup == wanted, "pop-up: " + popup.dump());
                              const Seen& seen = g_seen["from_popup"];
                              check(
                                  seen.label == "dorv-1" && seen.main_frame && seen.frame_origin == "dorv://localhost",
                                  "pop-up request: " + seen.label + " " + seen.frame_origin);
                              // The desktop's handler got the one address it may open.
                              when([] { return !read_text(opened).empty(); },
                                   [&app] {
                                     check(read_text(opened) == "https://example.com/page\n",
                                           "opened addresses: " + read_text(opened));
                                     app.exit(0);
                                   });
                            });
                      });
               });
         });
    return {};
  };
  run_scenario(std::move(builder), context_with({{"/index.html", "<!doctype html><p>main</p>"},
                                                 {"/popup.html", "<!doctype html><p>pop-up</p>"}}));
}

TEST_F(GtkBridge, CommandsAndTheGrant) {
  EXPECT_EXIT(ScenarioCommandsAndTheGrant(), ::testing::ExitedWithCode(0), "SCENARIO OK");
}

// A window drag starts from a real pointer press on the page, once per
// press.
[[noreturn]] void ScenarioDragFromAPress() {
  isolate();
  static WindowHandle window;
  AppBuilder builder;
  builder.setup = [](App& app) -> Result<void> {
    return build_then(app, window_at("dorv", "/index.html"), window, [&app] {
      // No window manager: the window sits at the screen's origin.
      check(g_spawn_command_line_async("xdotool mousemove 40 40 mousedown 1 sleep 0.3 mouseup 1", nullptr), "xdotool");
      expect_page(window, "return await window.drags;", [&app](const json& value) {
        check(value == json{"resolved", "start_dragging needs a pointer button held down on the page"},
              "drags: " + value.dump());
        app.exit(0);
      });
    });
  };
  run_scenario(std::move(builder),
               context_with({{"/index.html",
                              "<!doctype html><body style=\"margin:0;height:100vh\"><script>"
                              "window.drags = new Promise((resolve) => addEventListener('mousedown', async () => {"
                              "const w = __DORV__.window.getCurrentWindow();"
                              "const outcome = (p) => p.then(() => 'resolved', (e) => e.message);"
                              "resolve([await outcome(w.startDragging()), await outcome(w.startDragging())]);"
                              "}, {once: true}));</script>"}}));
}

TEST_F(GtkBridge, DragFromAPress) {
  EXPECT_EXIT(ScenarioDragFromAPress(), ::testing::ExitedWithCode(0), "SCENARIO OK");
}

// With the global switch off the pages get no __DORV__, while the bridge
// function itself stays.
[[noreturn]] void ScenarioGlobalSwitchOff() {
  isolate();
  static WindowHandle window;
  AppBuilder builder;
  builder.setup = [](App& app) -> Result<void> {
    return build_then(app, window_at("dorv", "/index.html"), window, [&app] {
      expect_page(window, "return [typeof window.__DORV__, typeof window.__DORV_IPC__];", [&app](const json& value) {
        check(value == json{"undefined", "function"}, "globals: " + value.dump());
        app.exit(0);
      });
    });
  };
  auto context = context_with({{"/index.html", "<!doctype html><p>x</p>"}});
  context.config.app.with_global_bridge = false;
  run_scenario(std::move(builder), std::move(context));
}

TEST_F(GtkBridge, GlobalSwitchOff) {
  EXPECT_EXIT(ScenarioGlobalSwitchOff(), ::testing::ExitedWithCode(0), "SCENARIO OK");
}

// ---- what the web process keeps ----

// The resident memory of this process's web process, in KiB (0 when none
// is found): the child whose command name WebKit gives it.
long web_process_rss_kib() {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...
    const auto close = line.rfind(')');
    const auto open = line.find('(');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string comm = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid != getpid() || comm.rfind("WebKitWebProces", 0) != 0) continue;
    std::ifstream status(entry.path() / "status");
    while (std::getline(status, line)) {
      if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
  }
  return 0;
}

// Tens of thousands of calls whose replies carry 20 KB each leave the web
// process about as large as it was: neither the replies' texts nor the
// calls' promises are kept once settled. The page's own garbage comes and
// goes with the collector, so the smaller size after the last two rounds
// counts: kept replies would have added 160 MiB a round by then.
[[noreturn]] void ScenarioRepliesAreNotKept() {
  isolate();
  static WindowHandle window;
  static long before = 0;
  static long smallest = 0;
  constexpr int kRounds = 5;
  constexpr int kCallsPerRound = 8000;
  constexpr int kReplyBytes = 20 * 1024;
  AppBuilder builder;
  builder.invoke_handler = [](const InvokeRequest&, InvokeResponder respond) {
    static const std::string reply = json(std::string(kReplyBytes, 'x')).dump();
    respond(reply);
    return true;
  };
  builder.setup = [](App& app) -> Result<void> {
    // Calls a hundred at a time; the lengths are summed so that every reply
    // is read.
    static const auto flood = [](int calls) {
      return "let total = 0;"
             "for (let done = 0; done < " +
             std::to_string(calls) +
             "; done += 100) {"
             "  const replies = await Promise.all(Array.from({length: 100}, () => __DORV_IPC__('big', '{}')));"
             "  total += replies.reduce((sum, reply) => sum + reply.length, 0);"
             "}"
             "return total;";
    };
    static std::function<void(App&, int)> round = [](App& running, int done) {
      expect_page(window, flood(kCallsPerRound), [&running, done](const json& total) {
        check(total == static_cast<std::int64_t>(kCallsPerRound) * (kReplyBytes + 2), "round total: " + total.dump());
        const long now = web_process_rss_kib();
        if (done >= kRounds - 2) smallest = done == kRounds - 2 ? now : std::min(smallest, now);
        if (done + 1 < kRounds) return round(running, done + 1);
        std::fprintf(stderr, "web process: %ld KiB before, %ld KiB after the last rounds\n", before, smallest);
        check(smallest - before < 256 * 1024, "the web process grew by " + std::to_string(smallest - before) + " KiB");
        running.exit(0);
      });
    };
    return build_then(app, window_at("dorv", "/index.html"), window, [&app] {
      expect_page(window, flood(2000), [&app](const json&) {
        before = web_process_rss_kib();
        check(before > 0, "no web process found");
        round(app, 0);
      });
    });
  };
  run_scenario(std::move(builder), context_with({{"/index.html", "<!doctype html><p>x</p>"}}));
}

TEST_F(GtkBridge, RepliesAreNotKept) {
  EXPECT_EXIT(ScenarioRepliesAreNotKept(), ::testing::ExitedWithCode(0), "SCENARIO OK");
}

// The extension's folder: beside the executable in the build tree, under
// lib/ in the installed tree.
TEST(GtkBridgeFolder, FoundBesideOrUnderLib) {
  // mkdtemp replaces the X characters in place, so this must be a writable array and not a pointer
  // to a literal.
  char pattern[] = "/tmp/dorv-webext-dir-XXXXXX";
  const fs::path root = mkdtemp(pattern);
  fs::create_directories(root / "bin");
  fs::create_directories(root / "lib/dorv-Wembrick/webext");
  // Asked while only the lib/ folder exists; creating bin/webext earlier would hide this case. The
  // executable itself is never created, only its path is given.
  EXPECT_EQ(web_extension_dir_for(root / "bin/app"), root / "lib/dorv-Wembrick/webext");
  fs::create_directories(root / "bin/webext");
  // Both folders exist now, and the one beside the executable wins.
  EXPECT_EQ(web_extension_dir_for(root / "bin/app"), root / "bin/webext");
  // The folder "elsewhere" does not exist, and the lib/ folder under the same root must not be
  // reported for it.
  EXPECT_EQ(web_extension_dir_for(root / "elsewhere/app"), std::nullopt);
  // Reached even when a check above fails, because EXPECT_EQ lets the test go on.
  fs::remove_all(root);
}

}  // namespace
}  // namespace dorv::shell::gtk
