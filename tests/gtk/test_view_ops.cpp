// The web-view operations the page's commands use, on a real display: zoom,
// reload and history, theme, cookies, the launcher entry's badge signal and
// desktop notifications on a private session bus. Each case runs a whole
// application in a child process, since the run loop ends the process.
#include <gtest/gtest.h>
// After GoogleTest: the X11 headers define macros such as None.
#include <gdk/gdkx.h>
#include <libsoup/soup.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "gtk/backend_probe.h"
#include "gtk/child_support.h"
#include "shell/backend.h"
#include "shell/context.h"

namespace dorv::shell::gtk {
namespace {

namespace fs = std::filesystem;
namespace t = testing;

using child::check;
using child::g_failures;
using child::when;

// Drives a real application through window operations and checks the results from its web views,
// X11 window properties and D-Bus traffic. A scenario prepares the environment and routes, gives
// the builder a setup callback and hands both to run_scenario, which does not return. Setup opens
// windows, then chains its steps through when, after and on_worker, so a step begins once the
// loads or calls it depends on have been seen. Page loads gather in g_events, pages come from
// g_http, and g_service records notifications and badge signals. Call isolate first, fill the
// routes before g_http.start, and use g_http.url only afterwards, when the port is known.
constexpr const char* kRootVariable = "DORV_GTK_VIEW_OPS_ROOT";

// Repeated entries are kept on purpose: count_of tells a second load of the same page from the
// first, so a reload can be waited for by its number.
std::vector<std::string> g_events;
// Stays 0 in scenarios that start no bus; start_private_bus fills it and stop_bus reads it.
GPid g_bus_pid = 0;

bool saw(const std::string& event) { return std::find(g_events.begin(), g_events.end(), event) != g_events.end(); }
long count_of(const std::string& event) { return std::count(g_events.begin(), g_events.end(), event); }

// ---- the child's side: one application per process ----

// A fresh home and XDG folders for the child, under the test's folder.
fs::path isolate() {
  // The fixture hands the same variable name to ChildAppTest, so the two sides must keep using
  // this one constant.
  fs::path root = child::isolate_under(kRootVariable);
  // The page's colour scheme must come from the application alone.
  unsetenv("GTK_THEME");
  // Keeps GTK from loading its accessibility bridge, which would otherwise look for a bus of its
  // own. Like the other environment changes it has to come before GTK starts and before a scenario
  // starts its threads, as setenv must not run beside readers of the environment.
  setenv("NO_AT_BRIDGE", "1", 1);
  return root;
}

// Ends the process with _exit when no context can be built, so no exit handlers or static
// destructors run. The helpers here use different codes for different failures (90 context, 92 bus
// daemon, 93 service, 94 icon, 95 HTTP server), and none of them satisfies the tests'
// ExitedWithCode(0).
AppContext build_context() {
  auto context = create_generated_context(embedded_asset_table());
  if (!context) {
    std::fprintf(stderr, "context: %s\n", context.error().message.c_str());
    _exit(90);
  }
  return std::move(*context);
}

void stop_bus() {
  // The guard matters because kill with pid 0 signals the caller's whole process group, and the
  // pid is 0 whenever no private bus was started.
  if (g_bus_pid > 0) kill(g_bus_pid, SIGTERM);
}

// Builds and runs the application; the child prints "SCENARIO OK" at the
// exit event when every check held, and the run ends the process.
[[noreturn]] void run_scenario(AppBuilder builder, AppContext context) {
  child::ChildRun run;
  // The bus is stopped on both ways out, at the Exit event here and through on_timeout below, so a
  // scenario that hangs does not leave its daemon running.
  run.on_run = [](App&, RunEvent event) {
    if (event == RunEvent::Exit) stop_bus();
  };
  run.events = &g_events;
  run.on_timeout = stop_bus;
  child::run_child_app(std::move(builder), std::move(context), std::move(run));
}

// Page loads as "label:finished:/path".
void record_loads(AppBuilder& builder) {
  builder.on_page_load = [](const WindowHandle& w, const PageLoadPayload& payload) {
    if (payload.event == PageLoadPayload::Event::Finished)
      g_events.push_back(w->label() + ":finished:" + payload.url.path());
  };
}

// A loopback HTTP server on a thread and main context of its own; the routes
// are set before it starts.
struct Loopback {
  using Handler = std::function<void(SoupServerMessage*)>;
  // The server thread reads this map without a lock, so it must not change after start. Handlers
  // run on that thread too, and what they share with the main thread has to be constant or atomic.
  std::map<std::string, Handler> routes;
  int port = 0;

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }

  // Blocks until the server thread has bound its socket and sent the port through the promise, so
  // url is usable as soon as start returns. The thread is detached and keeps using this object,
  // which therefore has to live until the process ends, as g_http does.
  void start() {
    std::promise<int> bound;
    auto future = bound.get_future();
    std::thread([this, &bound] {
      // A context of its own, made the thread default before the server is created, has the
      // requests served on this thread. The application's main loop can then be busy or blocked
      // while a page or an icon is being fetched.
      GMainContext* context = g_main_context_new();
      g_main_context_push_thread_default(context);
      SoupServer* server = soup_server_new(nullptr, nullptr);
      soup_server_add_handler(
          server, nullptr,
          [](SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
            const auto& table = static_cast<Loopback*>(data)->routes;
            // The lookup is by exact path, so "/a" does not serve "/a/b", and a path without a
            // route gets a 404.
            if (auto it = table.find(path); it != table.end()) {
              it->second(message);
            } else {
              soup_server_message_set_status(message, 404, nullptr);
            }
          },
          this, nullptr);
      GError* error = nullptr;
      if (!soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
        std::fprintf(stderr, "server: %s\n", error->message);
        _exit(95);
      }
      GSList* uris = soup_server_get_uris(server);
      bound.set_value(g_uri_get_port(static_cast<GUri*>(uris->data)));
      g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
      g_main_loop_run(g_main_loop_new(context, FALSE));
    }).detach();
    port = future.get();
  }
};
Loopback g_http;

void respond(SoupServerMessage* message, const std::string& type, const std::string& body) {
  soup_server_message_set_status(message, 200, nullptr);
  // The bytes are copied because callers pass temporaries, such as the string serve_page joins
  // together, which are gone before libsoup sends the response.
  soup_server_message_set_response(message, type.c_str(), SOUP_MEMORY_COPY, body.data(), body.size());
}

void serve_page(const std::string& path, const std::string& title) {
  // The title is captured by value, since the handler runs long after serve_page has returned.
  g_http.routes[path] = [title](SoupServerMessage* message) {
    respond(message, "text/html", "<!doctype html><title>" + title + "</title><p>" + title);
  };
}

WebviewWindowSettings window_at(std::string label, const std::string& url, bool visible = true) {
  WebviewWindowSettings settings;
  settings.label = std::move(label);
  // The parse result is dereferenced without a test, so the address has to be a valid one; callers
  // pass g_http.url values or "about:blank".
  settings.url = ExternalUrl{*Url::parse(url)};
  settings.visible = visible;
  return settings;
}

// Runs `work` on a thread of its own, then `then` on the main loop.
void on_worker(std::function<void()> work, std::function<void()> then) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto* thread = new std::thread([work = std::move(work), done] {
    work();
    *done = true;
  });
  when([done] { return done->load(); },
       [thread, then = std::move(then)] {
         thread->join();
         delete thread;
         then();
       });
}

// Runs `then` once `delay_ms` have passed.
void after(unsigned delay_ms, std::function<void()> then) {
  auto start = std::make_shared<gint64>(g_get_monotonic_time());
  // The clock counts microseconds, so a delay of 300 is compared as 300000. The condition is
  // checked again and again from the main loop, so `then` runs at the first check after the delay,
  // not exactly on it. The product is unsigned, which limits the delay to about 4.29 million
  // milliseconds.
  when([start, delay_ms] { return g_get_monotonic_time() - *start >= delay_ms * 1000; }, std::move(then));
}

// Success becomes the text "ok", so a check that expects a failure also catches an operation that
// unexpectedly worked and prints that in its message.
std::string error_text(const Result<void>& result) { return result ? "ok" : result.error().message; }

class ViewOps : public child::ChildAppTest {
 protected:
  ViewOps() : ChildAppTest(kRootVariable) {}
};

// ---- zoom, reload, history ----

std::string view_path(const WindowHandle& window) {
  // The URI is null while the view has loaded nothing. That case and an address that does not
  // parse both give an empty path, so a comparison with "/a" simply fails.
  const char* uri = webkit_web_view_get_uri(t::native_view(*window));
  auto url = Url::parse(uri ? uri : "");
  return url ? url->path() : "";
}

// Zoom reads back from the view; reload loads the page again; history steps
// move between two loads, and a step back with no earlier entry stays put;
// routines reach the view on the main thread, at once there and posted from
// a worker; a gone window refuses every operation.
[[noreturn]] void ScenarioZoomReloadAndHistory() {
  isolate();
  serve_page("/a", "a");
  serve_page("/b", "b");
  g_http.start();
  static WindowHandle main_window;
  static WindowHandle gone;
  static std::thread::id main_thread;
  AppBuilder builder;
  record_loads(builder);
  builder.setup = [](App& app) -> Result<void> {
    main_thread = std::this_thread::get_id();
    auto built = app.build_webview_window(window_at("main", g_http.url("/a")));
    if (!built) return fail(built.error());
    main_window = *built;
    auto other = app.build_webview_window(window_at("gone", g_http.url("/a")));
    if (!other) return fail(other.error());
    gone = *other;
    when([] { return saw("main:finished:/a") && saw("gone:finished:/a"); },
         [&app] {
           WebKitWebView* view = t::native_view(*main_window);
           // The first page: nothing to go back to.
           bool ran_at_once = false;
           check(main_window
                     ->with_webview([&](NativeWebview& webview) {
                       ran_at_once = std::this_thread::get_id() == main_thread;
                       webview.go_back();
                     })
                     .ok(),
                 "with_webview on the main thread");
           check(ran_at_once, "the routine did not run at once on the main thread");

           check(main_window->set_zoom(1.5).ok(), "set_zoom(1.5)");
           check(webkit_web_view_get_zoom_level(view) == 1.5, "zoom level after set_zoom(1.5)");
           for (double bad : {0.0, -1.0, std::nan(""), HUGE_VAL}) {
             check(!main_window->set_zoom(bad), "set_zoom accepted " + std::to_string(bad));
           }
           check(webkit_web_view_get_zoom_level(view) == 1.5, "a refused zoom changed the level");

           after(300, [&app, view] {
             check(view_path(main_window) == "/a" && g_events.size() == 2, "a step back with no earlier entry moved");
             check(main_window->eval("location.href = '/b'").ok(), "eval");
             when(
                 [] { return saw("main:finished:/b"); },
                 [&app, view] {
                   static std::atomic<bool> posted_ran_on_main{false};
                   on_worker(
                       [] {
                         check(main_window->set_zoom(0.75).ok(), "set_zoom from a worker");
                         check(main_window
                                   ->with_webview([](NativeWebview& webview) {
                                     posted_ran_on_main = std::this_thread::get_id() == main_thread;
                                     webview.go_back();
                                   })
                                   .ok(),
                               "with_webview from a worker");
                       },
                       [&app, view] {
                         check(webkit_web_view_get_zoom_level(view) == 0.75, "zoom level after set_zoom from a worker");
                         when(
                             [] { return count_of("main:finished:/a") == 2; },
                             [&app, view] {
                               check(view_path(main_window) == "/a", "back went elsewhere");
                               check(posted_ran_on_main, "the posted routine ran off the main thread");
                               on_worker(
                                   [] {
                                     check(
                                         main_window->with_webview([](NativeWebview& webview) { webview.go_forward(); })
                                             .ok(),
                                         "go_forward from a worker");
                                   },
                                   [&app, view] {
                                     when([] { return count_of("main:finished:/b") == 2; },
                                          [&app, view] {
                                            check(view_path(main_window) == "/b", "forward went elsewhere");
                                            on_worker(
                                                [] { check(main_window->reload().ok(), "reload from a worker"); },
                                                [&app, view] {
                                                  when([] { return count_of("main:finished:/b") == 3; },
                                                       [&app, view] {
                                                         check(view_path(main_window) == "/b", "reload went elsewhere");
                                                         check(webkit_web_view_get_zoom_level(view) == 0.75,
                                                               "zoom lost on navigation");
                                                         check(gone->close().ok(), "close");
                                                         when([] { return !t::native_window(*gone); },
                                                              [&app] {
                                                                auto refused = [](const std::string& what,
                                                                                  const std::string& message) {
                                                                  check(message == "the window is gone",
                                                                        what + " on a gone window: " + message);
                                                                };
                                                                refused("set_zoom", error_text(gone->set_zoom(1.0)));
                                                                refused("reload", error_text(gone->reload()));
                                                                refused("with_webview", error_text(gone->with_webview(
                                                                                            [](NativeWebview&) {})));
                                                                refused("set_theme",
                                                                        error_text(gone->set_theme(Theme::Dark)));
                                                                refused("set_badge_count",
                                                                        error_text(gone->set_badge_count(1)));
                                                                auto cookies = gone->cookies_for_url(
                                                                    *Url::parse(g_http.url("/a")));
                                                                refused("cookies_for_url",
                                                                        cookies ? "ok" : cookies.error().message);
                                                                on_worker(
                                                                    [refused] {
                                                                      refused("with_webview from a worker",
                                                                              error_text(gone->with_webview(
                                                                                  [](NativeWebview&) {})));
                                                                      auto c = gone->cookies_for_url(
                                                                          *Url::parse(g_http.url("/a")));
                                                                      refused("cookies_for_url from a worker",
                                                                              c ? "ok" : c.error().message);
                                                                    },
                                                                    [&app] { app.exit(0); });
                                                              });
                                                       });
                                                });
                                          });
                                   });
                             });
                       });
                 });
           });
         });
    return {};
  };
  run_scenario(std::move(builder), build_context());
}

// EXPECT_EXIT needs both conditions: exit code 0 and the text on standard error. A process that
// ends early with code 0 but never reaches the end of its run therefore fails too.
TEST_F(ViewOps, ZoomReloadAndHistory) {
  EXPECT_EXIT(ScenarioZoomReloadAndHistory(), ::testing::ExitedWithCode(0), "SCENARIO OK");
}

// ---- theme ----

// The window's _GTK_THEME_VARIANT property, which window managers read for
// the frame: "" when unset.
std::string theme_variant(const WindowHandle& window) {
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(t::native_window(*window)));
  if (!native) return "<unrealised>";
  Display* display = GDK_WINDOW_XDISPLAY(native);
  Atom type;
  int format;
  unsigned long items, after_bytes;
  unsigned char* data = nullptr;
  XGetWindowProperty(display, GDK_WINDOW_XID(native), XInternAtom(display, "_GTK_THEME_VARIANT", False), 0, 64, False,
                     AnyPropertyType, &type, &format, &items, &after_bytes, &data);
  std::string value = data ? std::string(reinterpret_cast<char*>(data), items) : "";
  if (data) XFree(data);
  return value;
}

// Runs `then` once both pages' prefers-color-scheme reads `dark`.
void when_pages_dark(const std::vector<WindowHandle>& windows, bool dark, std::function<void()> then) {
  // Holds one answer per window: -1 before the first reply, then 1 for dark and 0 for light. Since
  // -1 equals neither wanted value, the wait cannot end before every page has been asked.
  auto matched = std::make_shared<std::vector<int>>(windows.size(), -1);
  // True while a round of questions is out. It stops the repeatedly called condition from starting
  // overlapping rounds, so a decision rests on one complete set of answers.
  auto asking = std::make_shared<bool>(false);
  auto ask = [windows, matched, asking] {
    if (*asking) return;
    *asking = true;
    // Set to the full number before the first question goes out, so it reaches zero only with the
    // last answer, even if an answer arrives while the loop is still asking.
    auto left = std::make_shared<std::size_t>(windows.size());
    for (std::size_t i = 0; i < windows.size(); ++i) {
      t::evaluate(*windows[i], "return matchMedia('(prefers-color-scheme: dark)').matches",
                  [matched, asking, left, i](Result<std::string> r) {
                    (*matched)[i] = r && *r == "true" ? 1 : 0;
                    if (--*left == 0) *asking = false;
                  });
    }
  };
  when(
      [ask, matched, asking, dark] {
        // With two windows and dark wanted, the answers start as {-1, -1}, so a round is asked. If
        // it yields {1, 0} another follows, and {1, 1} ends the wait. An empty window list would
        // match at once without asking.
        if (!*asking && std::all_of(matched->begin(), matched->end(), [dark](int m) { return m == (dark ? 1 : 0); })) {
          return true;
        }
        ask();
        return false;
      },
      std::move(then));
}

// A window's frame takes its own theme, and keeps it when another window's
// theme changes the application's preference, which the pages' colour scheme
// follows; a window not yet realised gets its theme when it is.
[[noreturn]] void ScenarioTheme() {
  isolate();
  serve_page("/a", "a");
  g_http.start();
  static WindowHandle a, b, c;
  AppBuilder builder;
  record_loads(builder);
  builder.setup = [](App& app) -> Result<void> {
    a = *app.build_webview_window(window_at("a", g_http.url("/a")));
    b = *app.build_webview_window(window_at("b", g_http.url("/a")));
    c = *app.build_webview_window(window_at("c", g_http.url("/a"), false));
    when([] { return saw("a:finished:/a") && saw("b:finished:/a") && saw("c:finished:/a"); },
         [&app] {
           check(theme_variant(a) == "" && theme_variant(b) == "", "a variant before any theme");
           when_pages_dark({a, b}, false, [&app] {
             on_worker([] { check(a->set_theme(Theme::Dark).ok(), "set_theme(Dark) from a worker"); },
                       [&app] {
                         check(theme_variant(a) == "dark", "a's variant after Dark: " + theme_variant(a));
                         // b has no theme of its own: it follows the application's.
                         check(theme_variant(b) == "dark", "b's variant after a's Dark: " + theme_variant(b));
                         when_pages_dark({a, b}, true, [&app] {
                           check(b->set_theme(Theme::Light).ok(), "set_theme(Light)");
                           check(theme_variant(b) == "light", "b's variant after Light: " + theme_variant(b));
                           check(theme_variant(a) == "dark", "a lost its own theme: " + theme_variant(a));
                           when_pages_dark({a, b}, false, [&app] {
                             check(theme_variant(c) == "<unrealised>", "the hidden window is realised");
                             check(c->set_theme(Theme::Dark).ok(), "set_theme on a hidden window");
                             check(theme_variant(a) == "dark" && theme_variant(b) == "light",
                                   "other windows' frames changed");
                             check(c->show().ok(), "show");
                             when([] { return theme_variant(c) != "<unrealised>"; },
                                  [&app] {
                                    check(theme_variant(c) == "dark", "c's variant once realised: " + theme_variant(c));
                                    when_pages_dark({a, b, c}, true, [&app] { app.exit(0); });
                                  });
                           });
                         });
                       });
           });
         });
    return {};
  };
  run_scenario(std::move(builder), build_context());
}

TEST_F(ViewOps, Theme) { EXPECT_EXIT(ScenarioTheme(), ::testing::ExitedWithCode(0), "SCENARIO OK"); }

// ---- cookies ----

std::string describe(const std::vector<Cookie>& cookies) {
  std::string text;
  for (const auto& c : cookies) {
    const char* same_site = c.same_site == Cookie::SameSite::Strict ? "strict"
                            : c.same_site == Cookie::SameSite::Lax  ? "lax"
                                                                    : "none";
    text += c.name + "=" + c.value + ";" + c.domain + ";" + c.path + ";" + same_site +
            (c.http_only ? ";httponly" : "") + (c.secure ? ";secure" : "") + " ";
  }
  return text;
}

// The cookies a real page set come back for its address, in the store's
// order, with their attributes, on the main thread and from a worker; a
// cookie for another path stays out; an incognito view has its own store.
[[noreturn]] void ScenarioCookies() {
  isolate();
  g_http.routes["/set"] = [](SoupServerMessage* message) {
    for (const char* cookie : {"a=1; Path=/", "b=2; Path=/; SameSite=Strict", "c=3; Path=/; HttpOnly",
                               "d=4; Path=/; SameSite=Lax", "e=5; Path=/other"}) {
      soup_message_headers_append(soup_server_message_get_response_headers(message), "Set-Cookie", cookie);
    }
    respond(message, "text/html", "<!doctype html><title>set</title>");
  };
  g_http.routes["/private"] = [](SoupServerMessage* message) {
    soup_message_headers_append(soup_server_message_get_response_headers(message), "Set-Cookie", "z=9; Path=/");
    respond(message, "text/html", "<!doctype html><title>private</title>");
  };
  g_http.start();
  static WindowHandle main_window, incognito;
  AppBuilder builder;
  record_loads(builder);
  builder.setup = [](App& app) -> Result<void> {
    main_window = *app.build_webview_window(window_at("main", g_http.url("/set")));
    auto settings = window_at("incognito", g_http.url("/private"));
    settings.incognito = true;
    incognito = *app.build_webview_window(std::move(settings));
    when([] { return saw("main:finished:/set") && saw("incognito:finished:/private"); },
         [&app] {
           const std::string expected =
               "a=1;127.0.0.1;/;none b=2;127.0.0.1;/;strict c=3;127.0.0.1;/;none;httponly d=4;127.0.0.1;/;lax ";
           auto on_main = main_window->cookies_for_url(*Url::parse(g_http.url("/set")));
           check(on_main && describe(*on_main) == expected,
                 "cookies on the main thread: " + (on_main ? describe(*on_main) : on_main.error().message));
           on_worker(
               [expected] {
                 auto from_worker = main_window->cookies_for_url(*Url::parse(g_http.url("/set")));
                 check(
                     from_worker && describe(*from_worker) == expected,
                     "cookies from a worker: " + (from_worker ? describe(*from_worker) : from_worker.error().message));
                 auto other_path = main_window->cookies_for_url(*Url::parse(g_http.url("/other/page")));
                 check(other_path && describe(*other_path).find("e=5") != std::string::npos,
                       "the path cookie is missing for its path");
                 auto own = incognito->cookies_for_url(*Url::parse(g_http.url("/set")));
                 check(own && describe(*own) == "z=9;127.0.0.1;/;none ",
                       "incognito cookies: " + (own ? describe(*own) : own.error().message));
               },
               [&app] { app.exit(0); });
         });
    return {};
  };
  run_scenario(std::move(builder), build_context());
}

TEST_F(ViewOps, Cookies) { EXPECT_EXIT(ScenarioCookies(), ::testing::ExitedWithCode(0), "SCENARIO OK"); }

// ---- a private session bus with a notification service ----

// Starts a session bus of the test's own, ended with the child; gives its
// address.
std::string start_private_bus(const fs::path& root) {
  const fs::path config = root / "bus.conf";
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before the daemon reads it. The socket path goes into the XML as it is, so the root
  // must contain no character special to XML, and it has to fit the short length limit of Unix
  // socket paths.
  std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\""
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>unix:path="
                        << (root / "bus").string()
                        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                           "<allow own=\"*\"/></policy></busconfig>\n";
  const std::string config_arg = "--config-file=" + config.string();
  const char* argv[] = {"dbus-daemon", config_arg.c_str(), "--nofork", "--print-address", nullptr};
  gint out = -1;
  GError* error = nullptr;
  // No intermediate process: the daemon's parent is this process, whose end
  // ends the daemon too.
  if (!g_spawn_async_with_pipes(
          nullptr, const_cast<char**>(argv), nullptr,
          static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
          [](gpointer) { prctl(PR_SET_PDEATHSIG, SIGTERM); }, nullptr, &g_bus_pid, nullptr, &out, nullptr, &error)) {
    std::fprintf(stderr, "dbus-daemon: %s\n", error->message);
    _exit(92);
  }
  std::string address;
  // Reads one byte at a time up to the newline. The read blocks until the daemon prints its
  // address, so no further wait is needed before connecting. An empty result means the daemon
  // closed its output without printing one.
  char ch;
  while (read(out, &ch, 1) == 1 && ch != '\n') address += ch;
  close(out);
  if (address.empty()) {
    std::fprintf(stderr, "dbus-daemon gave no address\n");
    _exit(92);
  }
  return address;
}

struct NotifyCall {
  std::string app_name;
  guint32 replaces_id = 0;
  std::string app_icon, summary, body;
  std::optional<std::string> desktop_entry;
  // image-data: width, height, and the first pixel's bytes.
  std::optional<std::tuple<int, int, std::string>> image;
  std::string printed;  // the whole call as text
  // Equal to replaces_id when that is nonzero, otherwise a fresh number; the scenario matches
  // updates to their first call through it.
  guint32 id = 0;       // what the service answered
};

struct BadgeSignal {
  std::string path;
  std::string printed;
};

// A notification service that records its calls, and a listener for launcher
// entry updates, on a connection and thread of their own.
struct Service {
  // Guards the two lists and next_id. The service thread fills them while the main loop polls,
  // which is why the accessors hand out copies instead of references.
  std::mutex mutex;
  std::vector<NotifyCall> calls;
  std::vector<BadgeSignal> signals;
  std::atomic<bool> ready{false};
  guint32 next_id = 0;

  std::vector<NotifyCall> notify_calls() {
    std::lock_guard lock(mutex);
    return calls;
  }
  std::vector<BadgeSignal> badge_signals() {
    std::lock_guard lock(mutex);
    return signals;
  }

  void start(std::string address) {
    // Detached and never stopped: the loop in run goes on until the process ends, so the object
    // has to live as long, as g_service does.
    std::thread([this, address] { run(address); }).detach();
  }

  void run(const std::string& address) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus) {
      std::fprintf(stderr, "service bus: %s\n", error->message);
      _exit(93);
    }
    static const char* kXml =
        "<node><interface name='org.freedesktop.Notifications'>"
        "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
        "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
        "<arg type='u' direction='out'/></method>"
        "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
        "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
        "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
        "</interface></node>";
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
           GDBusMethodInvocation* invocation,
           gpointer data) { static_cast<Service*>(data)->answer(method, parameters, invocation); },
        nullptr,
        nullptr,
        {}};
    g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    g_dbus_connection_signal_subscribe(
        bus, nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char* path, const char*, const char*, GVariant* parameters,
           gpointer data) {
          auto* self = static_cast<Service*>(data);
          char* printed = g_variant_print(parameters, TRUE);
          std::lock_guard lock(self->mutex);
          self->signals.push_back({path, printed});
          g_free(printed);
        },
        this, nullptr);
    // Answered after the match rule above: the bus keeps a connection's order.
    GVariant* reply =
        g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) {
      std::fprintf(stderr, "RequestName: %s\n", error->message);
      _exit(93);
    }
    g_variant_unref(reply);
    ready = true;
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    g_main_loop_run(loop);
  }

  void answer(const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation) {
    if (method == "GetCapabilities") {
      // Announcing body-markup means that a body is read as markup, so plain text has to arrive
      // with its special characters escaped; the "markup" notification checks this.
      const char* caps[] = {"body", "body-markup", nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else if (method == "GetServerInformation") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "test", "test", "1", "1.2"));
    } else if (method == "Notify") {
      NotifyCall call;
      const char *app_name, *app_icon, *summary, *body;
      GVariant* hints = nullptr;
      // The strings are borrowed from the parameters and copied into the record below. The list of
      // actions and the timeout are skipped, while the hints come back as a new reference that has
      // to be released.
      g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app_name, &call.replaces_id, &app_icon, &summary, &body,
                    nullptr, &hints, nullptr);
      call.app_name = app_name;
      call.app_icon = app_icon;
      call.summary = summary;
      call.body = body;
      const char* entry = nullptr;
      // The pointer found here belongs to the hints, so it is copied into the record before they
      // are released further down.
      if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) call.desktop_entry = entry;
      if (GVariant* image = g_variant_lookup_value(hints, "image-data", G_VARIANT_TYPE("(iiibiiay)"))) {
        gint32 width, height, rowstride, bits, channels;
        gboolean alpha;
        GVariant* pixels = nullptr;
        g_variant_get(image, "(iiibii@ay)", &width, &height, &rowstride, &alpha, &bits, &channels, &pixels);
        gsize size = 0;
        const auto* bytes = static_cast<const char*>(g_variant_get_fixed_array(pixels, &size, 1));
        // Keeps one pixel: four bytes with an alpha channel, three without, and fewer only if the
        // data itself is shorter.
        call.image = {width, height, std::string(bytes, std::min<gsize>(size, channels))};
        g_variant_unref(pixels);
        g_variant_unref(image);
      }
      g_variant_unref(hints);
      char* printed = g_variant_print(parameters, TRUE);
      call.printed = printed;
      g_free(printed);
      std::lock_guard lock(mutex);
      // A call that replaces a notification gets the same id back, and others count up from 1,
      // because 0 in replaces_id means a new notification. Two new calls get 1 and 2; a later one
      // replacing 2 is answered with 2 again.
      call.id = call.replaces_id ? call.replaces_id : ++next_id;
      // Recorded before the reply is sent, so once the application knows an id, the call that
      // created it is already in the list.
      calls.push_back(call);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", call.id));
    } else {
      // CloseNotification lands here and gets an empty reply, which matches its lack of output
      // arguments.
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }
};
Service g_service;

// A 3x2 PNG whose first pixel is (10, 20, 30, 255).
std::string icon_png() {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 3, 2);
  // The value is read as red, green, blue and alpha from the top byte down: 0a is 10, 14 is 20, 1e
  // is 30 and ff is 255. PNG is lossless, so the same four bytes are expected in the image the
  // service receives.
  gdk_pixbuf_fill(pixbuf, 0x0a141eff);
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
  std::string bytes(buffer, size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return bytes;
}

// Notifications carry title, body, the desktop entry and the application's
// icon as pixels; no icon text of the page reaches the service; an http icon
// is fetched (also through a redirect) and replaces the image of the same
// notification; every failed fetch keeps the first image. Before the service
// is there, showing fails with a text. The badge reaches the bus as launcher
// entry updates.
[[noreturn]] void ScenarioNotificationsAndBadgeOnAPrivateBus() {
  static fs::path root;
  root = isolate();
  // Set before the application starts, because GLib takes the address when it first connects to
  // the session bus. The service later reads the same variable to reach the same bus.
  setenv("DBUS_SESSION_BUS_ADDRESS", start_private_bus(root).c_str(), 1);
  static const std::string png = icon_png();
  // The file really exists and holds a valid image, so the cases with a path or a file address
  // would show a changed image if the application followed them.
  std::ofstream(root / "icon.png", std::ios::binary) << png;
  static std::atomic<int> icon_requests{0};
  auto serve = [](const std::string& path, std::function<void(SoupServerMessage*)> answer) {
    // Wraps the route so that requests are counted once the answer has been filled in. The page /a
    // is registered through serve_page and stays out of the count.
    g_http.routes[path] = [answer](SoupServerMessage* message) {
      answer(message);
      ++icon_requests;
    };
  };
  auto redirect = [](const std::string& location) {
    // A target such as "/icon.png" is relative because the routes are set before the port is
    // known; libsoup resolves it against the address of the request.
    return [location](SoupServerMessage* message) { soup_server_message_set_redirect(message, 302, location.c_str()); };
  };
  serve_page("/a", "a");
  serve("/icon.png", [](SoupServerMessage* message) { respond(message, "image/png", png); });
  serve("/hop", redirect("/icon.png"));
  serve("/to-file", redirect("file://" + (root / "icon.png").string()));
  serve("/missing", [](SoupServerMessage* message) { soup_server_message_set_status(message, 404, nullptr); });
  // Announced as a PNG although the bytes are text, so the declared type alone must not be enough
  // to accept it.
  serve("/text", [](SoupServerMessage* message) { respond(message, "image/png", "not an image"); });
  // Begins with a complete PNG and is padded with 1100 KiB of zeros, 1126400 bytes, which takes it
  // past 1 MiB. What sets it apart from the accepted icon is its size, not its header.
  const std::string huge = png + std::string(1100 * 1024, '\0');
  serve("/huge", [huge](SoupServerMessage* message) { respond(message, "image/png", huge); });
  // No length announced: the limit holds while reading.
  serve("/huge-chunked", [huge](SoupServerMessage* message) {
    soup_server_message_set_status(message, 200, nullptr);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    // Chunked encoding sends no Content-Length, so the reader learns the size only as data
    // arrives. The body goes out in pieces of 64 KiB, seventeen full ones and a shorter last one,
    // and has to be marked complete or the response would not end.
    soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
    soup_message_headers_set_content_type(headers, "image/png", nullptr);
    SoupMessageBody* body = soup_server_message_get_response_body(message);
    for (std::size_t at = 0; at < huge.size(); at += 64 * 1024) {
      const std::string piece = huge.substr(at, 64 * 1024);
      soup_message_body_append(body, SOUP_MEMORY_COPY, piece.data(), piece.size());
    }
    soup_message_body_complete(body);
  });
  g_http.start();

  static AppContext context = build_context();
  if (!context.default_window_icon) {
    std::fprintf(stderr, "the build has no default window icon\n");
    _exit(94);
  }
  static WindowHandle main_window;
  AppBuilder builder;
  builder.setup = [](App& app) -> Result<void> {
    main_window = *app.build_webview_window(window_at("main", g_http.url("/a")));
    auto early = app.show_notification({"early", "", ""});
    check(!early && !early.error().message.empty(), "showing without a service: " + error_text(early));
    g_service.start(getenv("DBUS_SESSION_BUS_ADDRESS"));
    when([] { return g_service.ready.load(); },
         [&app] {
           // Icon texts that must never reach the service, and fetches that fail.
           static const std::vector<std::pair<std::string, std::string>> kept = {
               {"empty", ""},
               {"relative", "icon.png"},
               {"bare path", (root / "icon.png").string()},
               {"file", "file:///etc/passwd"},
               {"file of ours", "file://" + (root / "icon.png").string()},
               {"data", "data:image/png;base64,iVBORw0KGgo="},
               {"script", "javascript:alert(1)"},
               {"ftp", "ftp://127.0.0.1/icon.png"},
               {"missing", g_http.url("/missing")},
               {"not an image", g_http.url("/text")},
               {"too large", g_http.url("/huge")},
               {"too large, chunked", g_http.url("/huge-chunked")},
               {"redirect to a file", g_http.url("/to-file")},
           };
           check(app.show_notification({"Title ✓ <b>", "plain body", ""}).ok(), "show on the main thread");
           // A NUL ends neither text; it shows as U+FFFD. The icon text with a
           // NUL names no address and is not fetched.
           check(app.show_notification({std::string("nul\0title", 9), std::string("a\0<b>", 5),
                                        g_http.url("/icon.png") + std::string("\0.txt", 5)})
                     .ok(),
                 "show with NUL");
           on_worker(
               [&app] {
                 check(app.show_notification({"markup", "1 < 2 & <b>x</b>", ""}).ok(), "show from a worker");
                 for (const auto& [title, icon] : kept) {
                   check(app.show_notification({title, "", icon}).ok(), "show with icon " + title);
                 }
                 check(app.show_notification({"fetched", "", g_http.url("/icon.png")}).ok(), "show with an http icon");
                 check(app.show_notification({"redirected", "", g_http.url("/hop")}).ok(), "show with a redirect");
                 check(main_window->set_badge_count(5).ok(), "badge 5 from a worker");
               },
               [&app] {
                 check(main_window->set_badge_count(std::nullopt).ok(), "badge none");
                 check(main_window->set_badge_count(0).ok(), "badge 0");
                 check(main_window->set_badge_count(-3).ok(), "badge -3");
                 const std::size_t first_shows = 4 + kept.size() + 1;
                 when(
                     [first_shows] {
                       // 7 fetches, the redirect counting twice.
                       return g_service.notify_calls().size() >= first_shows + 2 && icon_requests >= 7 &&
                              g_service.badge_signals().size() >= 4;
                     },
                     [&app, first_shows] {
                       after(500, [&app, first_shows] {
                         const auto calls = g_service.notify_calls();
                         check(calls.size() == first_shows + 2, "Notify calls: " + std::to_string(calls.size()));
                         const auto& icon = *context.default_window_icon;
                         const auto& config = context.config;
                         std::map<std::string, guint32> ids;
                         std::vector<NotifyCall> updates;
                         for (const auto& call : calls) {
                           check(call.app_name == config.product_name.value_or(config.identifier),
                                 "app name " + call.app_name);
                           check(call.desktop_entry == config.identifier, "desktop-entry of " + call.summary);
                           check(call.app_icon.empty(), "app icon text " + call.app_icon);
                           for (const std::string& secret : {std::string("/etc/passwd"), root.string(),
                                                             std::string("javascript"), std::string("data:")}) {
                             check(call.printed.find(secret) == std::string::npos, secret + " reached the service");
                           }
                           check(call.image.has_value(), "no image-data for " + call.summary);
                           if (call.replaces_id == 0) {
                             ids[call.summary] = call.id;
                             check(call.image && std::get<0>(*call.image) == static_cast<int>(icon.width) &&
                                       std::get<1>(*call.image) == static_cast<int>(icon.height),
                                   "the first image of " + call.summary + " is not the application's icon");
                           } else {
                             updates.push_back(call);
                           }
                         }
                         auto body_of = [&](const std::string& title) {
                           for (const auto& call : calls)
                             if (call.summary == title) return call.body;
                           return std::string("<none>");
                         };
                         check(body_of("Title ✓ <b>") == "plain body", "title or body changed");
                         check(body_of("markup") == "1 &lt; 2 &amp; &lt;b&gt;x&lt;/b&gt;",
                               "markup body: " + body_of("markup"));
                         check(body_of("empty") == "", "empty body");
                         check(body_of("nul\xEF\xBF\xBDtitle") == "a\xEF\xBF\xBD&lt;b&gt;",
                               "the title or body with a NUL: " + body_of("nul\xEF\xBF\xBDtitle"));
                         check(updates.size() == 2, "updates: " + std::to_string(updates.size()));
                         for (const auto& update : updates) {
                           check(update.summary == "fetched" || update.summary == "redirected",
                                 "updated " + update.summary);
                           check(update.replaces_id == ids[update.summary],
                                 "the update of " + update.summary + " does not replace its notification");
                           check(update.image && std::get<0>(*update.image) == 3 && std::get<1>(*update.image) == 2 &&
                                     std::get<2>(*update.image) == std::string("\x0a\x14\x1e\xff"),
                                 "the fetched image of " + update.summary);
                         }

                         const auto signals = g_service.badge_signals();
                         const std::string entry = "'application://" + config.identifier + ".desktop'";
                         const std::vector<std::string> expected = {
                             "(" + entry + ", {'count': <int64 5>, 'count-visible': <true>})",
                             "(" + entry + ", {'count': <int64 0>, 'count-visible': <false>})",
                             "(" + entry + ", {'count': <int64 0>, 'count-visible': <true>})",
                             "(" + entry + ", {'count': <int64 -3>, 'count-visible': <true>})",
                         };
                         check(signals.size() == expected.size(), "badge signals: " + std::to_string(signals.size()));
                         for (std::size_t i = 0; i < signals.size() && i < expected.size(); ++i) {
                           check(signals[i].printed == expected[i], "badge signal " + signals[i].printed);
                           check(signals[i].path.rfind("/com/canonical/unity/launcherentry/", 0) == 0 &&
                                     signals[i].path == signals[0].path,
                                 "badge path " + signals[i].path);
                         }
                         app.exit(0);
                       });
                     });
               });
         });
    return {};
  };
  run_scenario(std::move(builder), context);
}

TEST_F(ViewOps, NotificationsAndBadgeOnAPrivateBus) {
  EXPECT_EXIT(ScenarioNotificationsAndBadgeOnAPrivateBus(), ::testing::ExitedWithCode(0), "SCENARIO OK");
}

// Without a session bus, the badge and notifications fail with GLib's text.
[[noreturn]] void ScenarioNoSessionBus() {
  const fs::path root = isolate();
  // Points at a socket nobody creates in the fresh folder. This also replaces any address
  // inherited from the user's session, so the case cannot reach a real desktop's bus.
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root / "no-bus").string()).c_str(), 1);
  AppBuilder builder;
  builder.setup = [](App& app) -> Result<void> {
    // A blank page needs no server, so this case leaves g_http unstarted.
    auto window = app.build_webview_window(window_at("main", "about:blank"));
    if (!window) return fail(window.error());
    const std::string badge = error_text((*window)->set_badge_count(1));
    const std::string notification = error_text(app.show_notification({"title", "body", ""}));
    // Prints both messages to standard error, since their wording comes from the library and the
    // checks only ask that each one is a failure with some text.
    std::fprintf(stderr, "badge: %s\nnotification: %s\n", badge.c_str(), notification.c_str());
    check(badge != "ok" && !badge.empty(), "set_badge_count without a bus: " + badge);
    check(notification != "ok" && !notification.empty(), "show_notification without a bus: " + notification);
    app.exit(0);
    return {};
  };
  run_scenario(std::move(builder), build_context());
}

TEST_F(ViewOps, NoSessionBus) { EXPECT_EXIT(ScenarioNoSessionBus(), ::testing::ExitedWithCode(0), "SCENARIO OK"); }

}  // namespace
}  // namespace dorv::shell::gtk
