// The download command in a real application: a page on a loopback server
// sets cookies in a real WebKitGTK view, and download_file sends them, the
// SameSite=Strict one only to a download started from the same site. The
// application runs in a child process, since its run loop ends the process.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "app/config/multi_window_state.h"
#include "app/downloads/download.h"
#include "app/downloads/webview_download.h"
#include "download/loopback_server.h"
#include "gtk/child_support.h"
#include "shell/backend.h"
#include "shell/context.h"

namespace dorv {
namespace {

namespace fs = std::filesystem;
using namespace shell;
using shell::gtk::build_app;
using shell::gtk::run_app;
using shell::gtk::child::check;
using shell::gtk::child::g_failures;
using shell::gtk::child::when;

// The parent test starts the scenario in a child process, which serves a page and a file from a
// loopback server, opens the page in a window and waits for it to finish loading. A worker thread
// then probes for cookie support, runs two downloads one after the other and compares the Cookie
// headers the server recorded. Its last act is to queue a main-loop callback that joins it and
// ends the application. Failed checks collect in g_failures, which decides the verdict line the
// parent matches. The folder named by this variable is shared by both processes, and a marker file
// in it turns the result into a skip.
constexpr const char* kRootVariable = "DORV_DOWNLOAD_WEBVIEW_ROOT";
// Written by the child when the backend cannot give cookies yet.
constexpr const char* kUnsupportedMarker = "cookies-unsupported";

// Runs first in the child, because setenv may race with reads of the environment once other
// threads exist. The proxy exception is set in both spellings, since libraries differ in which one
// they read; without it a proxy from the user's environment could receive the loopback requests.
fs::path isolate() {
  fs::path root = shell::gtk::child::isolate_under(kRootVariable);
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  setenv("no_proxy", "127.0.0.1,localhost", 1);
  return root;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The pairs of a Cookie header, sorted (the store decides their order).
std::vector<std::string> pairs(const std::optional<std::string>& header) {
  // An absent header gives an empty list, while a present but empty one gives a single empty
  // string.
  std::vector<std::string> out;
  if (!header) return out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = header->find("; ", start);
    // For "sid=abc; lax=2" the first round finds 7 and takes "sid=abc", and the next starts at 9.
    // There find returns npos, and npos - 9 is still far more than what is left, so substr takes
    // the rest, "lax=2".
    out.push_back(header->substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The separator goes in only once there is text before it, so {"lax=2", "sid=abc"} becomes "lax=2
// sid=abc" with no space at either end.
std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const auto& item : items) text += (text.empty() ? "" : " ") + item;
  return text;
}

// Turns the callback into a blocking call. The callback may hold the local promise by reference
// because this function does not return before the result is set. It must not run on the main
// loop: if the callback never comes, the child's time limit, itself a main-loop timer, is what
// ends the wait.
Result<void> download_and_wait(const WindowHandle& window, const AppHandle& app, const std::string& url,
                               const std::string& filename, const std::string& initiator) {
  std::promise<Result<void>> outcome;
  download_file(window, app, DownloadFileParams{url, filename, "en"}, initiator,
                [&outcome](Result<void> result) { outcome.set_value(std::move(result)); });
  return outcome.get_future().get();
}

// Runs the child's application with the build's own context, for a minute
// at most.
[[noreturn]] void run_with_the_builds_context(AppBuilder builder, const std::vector<std::string>* events = nullptr) {
  auto context = create_generated_context(embedded_asset_table());
  if (!context) {
    std::fprintf(stderr, "context: %s\n", context.error().message.c_str());
    _exit(90);
  }
  shell::gtk::child::ChildRun run;
  run.time_limit_seconds = 60;
  run.events = events;
  shell::gtk::child::run_child_app(std::move(builder), std::move(*context), std::move(run));
}

[[noreturn]] void ScenarioCookiesFromTheWebView() {
  const fs::path root = isolate();
  // Static, so the callbacks below can use it without capturing it.
  static testing::LoopbackServer server;
  server.get("/page", [](const httplib::Request&, httplib::Response& response) {
    // Response headers are a multimap, so each call adds another Set-Cookie line instead of
    // replacing the last. The three cookies cover no SameSite attribute, Strict and Lax.
    response.set_header("Set-Cookie", "sid=abc; Path=/");
    response.set_header("Set-Cookie", "strict=1; Path=/; SameSite=Strict");
    response.set_header("Set-Cookie", "lax=2; Path=/; SameSite=Lax");
    response.set_content("<!doctype html><title>page</title><p>cookies set", "text/html");
  });
  server.get("/file.bin", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("file body", "application/octet-stream");
  });
  if (!server.start()) {
    std::fprintf(stderr, "cannot start the server\n");
    // Each way of failing early has its own status: 95 here, 90 for the context, 91 for the build
    // and 97 for the time limit. The parent accepts only 0.
    _exit(95);
  }

  static WindowHandle window;
  static std::atomic<bool> loaded{false};
  static std::thread worker;
  AppBuilder builder;
  builder.on_page_load = [](const WindowHandle&, const PageLoadPayload& payload) {
    if (payload.event == PageLoadPayload::Event::Finished && payload.url.path() == "/page") loaded = true;
  };
  builder.setup = [root](App& app) -> Result<void> {
    auto state = std::make_shared<MultiWindowState>();
    state->dorv_config.download_dir = "~/Downloads";
    app.manage(state);
    WebviewWindowSettings settings;
    settings.label = "dorv";
    settings.url = ExternalUrl{*Url::parse(server.url("/page"))};
    auto built = app.build_webview_window(std::move(settings));
    if (!built) return fail(built.error());
    window = *built;
    when([] { return loaded.load(); },
         [&app, root] {
           // The command runs off the main loop, as the dispatcher runs it.
           worker = std::thread([&app, root] {
             auto probe = window->cookies_for_url(*Url::parse(server.url("/file.bin")));
             if (!probe && probe.error().message.find("not supported by this shell yet") != std::string::npos) {
               std::ofstream(fs::path(getenv(kRootVariable)) / kUnsupportedMarker) << probe.error().message;
             } else {
               const fs::path folder = root / "home" / "Downloads";
               auto same =
                   download_and_wait(window, app.handle(), server.url("/file.bin"), "same.bin", server.url("/page"));
               check(same.ok(), "same-site download: " + (same ? std::string("ok") : same.error().message));
               check(read_file(folder / "same.bin") == "file body",
                     "same.bin holds: " + read_file(folder / "same.bin"));
               auto cross = download_and_wait(window, app.handle(), server.url("/file.bin"), "cross.bin",
                                              "https://games.example.com/play");
               check(cross.ok(), "cross-site download: " + (cross ? std::string("ok") : cross.error().message));

               const auto seen = server.requests_to("/file.bin");
               check(seen.size() == 2, "requests for the file: " + std::to_string(seen.size()));
               if (seen.size() == 2) {
                 const std::string first = joined(pairs(seen[0].cookie));
                 check(first == "lax=2 sid=abc strict=1", "same-site Cookie header: " + first);
                 const std::string second = joined(pairs(seen[1].cookie));
                 check(second == "lax=2 sid=abc", "cross-site Cookie header: " + second);
               }
             }
             g_idle_add(
                 [](gpointer data) -> gboolean {
                   worker.join();
                   static_cast<App*>(data)->exit(0);
                   return G_SOURCE_REMOVE;
                 },
                 &app);
           });
         });
    return {};
  };

  run_with_the_builds_context(std::move(builder));
}

class DownloadWebview : public shell::gtk::child::ChildAppTest {
 protected:
  DownloadWebview() : ChildAppTest(kRootVariable) {}
};

TEST_F(DownloadWebview, CookiesOfARealPageGoWithTheDownload) {
  // The exit status alone proves little: a run with failed checks also exits with 0 but prints
  // "SCENARIO FAILED", so the match on standard error is what catches them.
  EXPECT_EXIT(ScenarioCookiesFromTheWebView(), ::testing::ExitedWithCode(0), "SCENARIO OK");
  if (fs::exists(root_ / kUnsupportedMarker)) {
    GTEST_SKIP() << "the backend's cookies_for_url is not built yet: " << read_file(root_ / kUnsupportedMarker);
  }
}

// ---- names the web view proposes ----

// `text` as a JavaScript string literal; a NUL as an escape.
std::string js_string(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\0') {
      out += "\\u0000";
    } else {
      if (c == '\'' || c == '\\') out += '\\';
      out += c;
    }
  }
  return out + "'";
}

// Names longer than a file name on Linux holds, and names with a NUL, in
// downloads the web view makes itself, with the handler the window builder
// installs: blob: links with a download name, each long one three times in a
// row, and attachments, whose transfer WebKit writes beside the destination
// under a longer name.
[[noreturn]] void ScenarioLongAndNulNamesThroughTheWebView() {
  const fs::path root = isolate();
  // 85 CJK characters and ".txt": 259 bytes.
  static std::string long_name;
  for (int i = 0; i < 85; ++i) long_name += i % 2 ? "名" : "报";
  long_name += ".txt";
  static testing::LoopbackServer server;
  server.get("/page", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("<!doctype html><title>page</title><p>downloads", "text/html");
  });
  server.get("/attachment", [](const httplib::Request& request, httplib::Response& response) {
    const std::string name = request.get_param_value("n") == "long" ? long_name : std::string(251, 'd') + ".txt";
    response.set_header("Content-Disposition", "attachment; filename*=UTF-8''" + testing::percent_encoded(name));
    response.set_content("attached", "application/octet-stream");
  });
  if (!server.start()) {
    std::fprintf(stderr, "cannot start the server\n");
    _exit(95);
  }

  static WindowHandle window;
  static std::atomic<bool> loaded{false};
  static std::vector<std::string> finished;
  static fs::path folder;
  folder = root / "home" / "Downloads";
  // What each step starts: a blob: link with this download name, or (for a
  // name beginning with "/") a navigation to an attachment.
  static const std::vector<std::string> steps = {long_name,
                                                 long_name,
                                                 long_name,
                                                 std::string("report.pdf\0.exe", 15),
                                                 std::string("a\0b.txt", 7),
                                                 "/attachment?n=long",
                                                 "/attachment?n=full"};
  AppBuilder builder;
  builder.on_page_load = [](const WindowHandle&, const PageLoadPayload& payload) {
    if (payload.event == PageLoadPayload::Event::Finished && payload.url.path() == "/page") loaded = true;
  };
  builder.setup = [](App& app) -> Result<void> {
    auto state = std::make_shared<MultiWindowState>();
    state->dorv_config.download_dir = "~/Downloads";
    app.manage(state);
    WebviewWindowSettings settings;
    settings.label = "dorv";
    settings.url = ExternalUrl{*Url::parse(server.url("/page"))};
    settings.on_download = [app = app.handle()](const WindowHandle& webview, DownloadEvent& event) {
      const bool allowed = handle_webview_download(*app, webview, event);
      if (event.kind == DownloadEvent::Kind::Finished) {
        finished.push_back((event.success ? "ok:" : "failed:") + event.destination.filename().string());
      }
      return allowed;
    };
    auto built = app.build_webview_window(std::move(settings));
    if (!built) return fail(built.error());
    window = *built;
    // One download at a time, each after the one before has finished.
    static std::function<void(std::size_t)> start = [](std::size_t i) {
      const std::string& step = steps[i];
      const std::string script = step[0] == '/'
                                     ? "location.href = " + js_string(server.url(step))
                                     : "{ const a = document.createElement('a');"
                                       "a.href = URL.createObjectURL(new Blob(['blob " +
                                           std::to_string(i) +
                                           "']));"
                                           "a.download = " +
                                           js_string(step) + "; document.body.append(a); a.click(); a.remove(); }";
      check(window->eval(script).ok(), "eval " + std::to_string(i));
      if (i + 1 < steps.size()) when([i] { return finished.size() == i + 1; }, [i] { start(i + 1); });
    };
    when([] { return loaded.load(); }, [] { start(0); });
    when(
        [] { return finished.size() == steps.size(); },
        [&app] {
          // 228 bytes of stem leave room for any counter and for the
          // ".wkdownload" WebKit adds while it writes an attachment.
          const std::string stem = long_name.substr(0, 228);
          const std::vector<std::string> saved = {
              stem + ".txt", stem + "-1.txt", stem + "-2.txt", "", "", stem + "-3.txt", std::string(229, 'd') + ".txt"};
          for (std::size_t i = 0; i < steps.size() && i < finished.size(); ++i) {
            if (saved[i].empty()) continue;
            check(finished[i] == "ok:" + saved[i], "step " + std::to_string(i) + " ended " + finished[i]);
            const std::string content = i < 3 ? "blob " + std::to_string(i) : "attached";
            check(read_file(folder / saved[i]) == content,
                  "step " + std::to_string(i) + " saved " + read_file(folder / saved[i]));
          }
          // WebKit hands the name over as C text, which ends at the NUL; a name
          // given whole shows the NUL as "_". Never the part after it alone.
          check(finished.size() > 4 && (finished[3] == "ok:report.pdf" || finished[3] == "ok:report.pdf_.exe"),
                "a NUL in report.pdf: " + (finished.size() > 3 ? finished[3] : ""));
          check(finished.size() > 4 && (finished[4] == "ok:a" || finished[4] == "ok:a_b.txt"),
                "a NUL in a_b.txt: " + (finished.size() > 4 ? finished[4] : ""));
          check(!fs::exists(folder / ".exe") && !fs::exists(folder / "b.txt"), "the part after a NUL was the name");
          app.exit(0);
        });
    return {};
  };

  run_with_the_builds_context(std::move(builder), &finished);
}

TEST_F(DownloadWebview, LongAndNulNamesThroughTheWebView) {
  EXPECT_EXIT(ScenarioLongAndNulNamesThroughTheWebView(), ::testing::ExitedWithCode(0), "SCENARIO OK");
}

}  // namespace
}  // namespace dorv
