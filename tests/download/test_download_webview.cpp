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
#include <future>
#include <sstream>
#include <thread>

#include "app/invoke/download.h"
#include "app/window/windows.h"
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
    // Waiting for the end of the load means the response that sets the cookies has arrived. The
    // path test ignores events for other addresses.
    if (payload.event == PageLoadPayload::Event::Finished && payload.url.path() == "/page") loaded = true;
  };
  builder.setup = [root](App& app) -> Result<void> {
    auto state = std::make_shared<MultiWindowState>();
    // HOME is the child's "home" folder by now, so this is the same place as `folder` below, where
    // the files are read back.
    state->dorv_config.download_dir = "~/Downloads";
    app.manage(state);
    WebviewWindowSettings settings;
    settings.label = "dorv";
    settings.url = ExternalUrl{*Url::parse(server.url("/page"))};
    auto built = app.build_webview_window(std::move(settings));
    if (!built) return fail(built.error());
    window = *built;
    // Setup only schedules the wait and returns, because the page cannot load until the main loop
    // runs.
    when([] { return loaded.load(); }, [&app, root] {
      // The command runs off the main loop, as the dispatcher runs it.
      worker = std::thread([&app, root] {
        // Only this one message counts as missing support. After any other probe error the
        // downloads still run, and their checks report what went wrong.
        auto probe = window->cookies_for_url(*Url::parse(server.url("/file.bin")));
        if (!probe && probe.error().message.find("not supported by this shell yet") != std::string::npos) {
          // Written to the folder shared with the parent, not to `root`, which is a fresh folder
          // below it that the parent does not know by name.
          std::ofstream(fs::path(getenv(kRootVariable)) / kUnsupportedMarker) << probe.error().message;
        } else {
          const fs::path folder = root / "home" / "Downloads";
          auto same = download_and_wait(window, app.handle(), server.url("/file.bin"), "same.bin", server.url("/page"));
          check(same.ok(), "same-site download: " + (same ? std::string("ok") : same.error().message));
          check(read_file(folder / "same.bin") == "file body", "same.bin holds: " + read_file(folder / "same.bin"));
          auto cross = download_and_wait(window, app.handle(), server.url("/file.bin"), "cross.bin",
                                         "https://games.example.com/play");
          check(cross.ok(), "cross-site download: " + (cross ? std::string("ok") : cross.error().message));

          // The first download was waited for before the second began, so entry 0 is the same-site
          // request and entry 1 the cross-site one. The count is checked before either is indexed.
          const auto seen = server.requests_to("/file.bin");
          check(seen.size() == 2, "requests for the file: " + std::to_string(seen.size()));
          if (seen.size() == 2) {
            const std::string first = joined(pairs(seen[0].cookie));
            check(first == "lax=2 sid=abc strict=1", "same-site Cookie header: " + first);
            const std::string second = joined(pairs(seen[1].cookie));
            // Lax is still expected here; only the Strict cookie is held back by the foreign
            // initiator.
            check(second == "lax=2 sid=abc", "cross-site Cookie header: " + second);
          }
        }
        // g_idle_add may be called from any thread and moves the ending to the main loop. The
        // thread was started on that loop, so the assignment to `worker` is complete before this
        // callback can run. The join has to come before the exit, since destroying a static thread
        // that is still joinable terminates the process.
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

  auto context = create_generated_context(embedded_asset_table());
  if (!context) {
    std::fprintf(stderr, "context: %s\n", context.error().message.c_str());
    _exit(90);
  }
  shell::gtk::child::ChildRun run;
  run.time_limit_seconds = 60;
  shell::gtk::child::run_child_app(std::move(builder), std::move(*context), std::move(run));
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

}  // namespace
}  // namespace dorv
