// The download command against real HTTP servers on loopback, with real files
// in a temporary home and the in-memory shell's window for cookies and toasts.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/config/multi_window_state.h"
#include "app/downloads/download.h"
#include "app/downloads/messages.h"
#include "download/loopback_server.h"
#include "support/fake_shell.h"

namespace dorv {
namespace {

namespace fs = std::filesystem;
using shell::Cookie;
using testing::FakeApp;
using testing::FakeWindow;
using testing::LoopbackServer;
using testing::percent_encoded;
using testing::TempDir;
using M = DownloadMessage;

// A file that cannot be opened reads as the empty text. Comparing with "" therefore does not prove
// that the file exists, and a test that needs this must also look at the folder's entries.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces an existing file and reports no error; the parent folder has to exist already. The
// temporary stream closes at the end of the statement, so the content is written out before the
// function returns.
void write_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Names of the entries in `folder`, sorted.
std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  // With the error_code overload a missing folder gives an empty list instead of an exception.
  for (const auto& entry : fs::directory_iterator(folder, error)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Lax is the default so that tests which are not about SameSite get an ordinary cookie. Domain and
// path match the loopback server's address.
Cookie cookie(std::string name, std::string value, Cookie::SameSite same_site = Cookie::SameSite::Lax) {
  Cookie c;
  c.name = std::move(name);
  c.value = std::move(value);
  c.domain = "127.0.0.1";
  c.path = "/";
  c.same_site = same_site;
  return c;
}

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The environment's proxy applies to downloads, but never to loopback.
    setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    // Both spellings are set because programs differ in which one they read.
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    app_ = FakeApp::create(temp_.path());
    auto state = std::make_shared<MultiWindowState>();
    // The tilde has to resolve to "home" below temp_, otherwise the saved files would not be where
    // folder() looks for them.
    state->dorv_config.download_dir = "~/Downloads";
    app_->manage(state);
    shell::WebviewWindowSettings settings;
    settings.label = "dorv";
    ASSERT_TRUE(app_->build_webview_window(settings).ok());
    window_ = app_->window("dorv");
    add_routes();
  }
  // Stopping the server joins its listening thread, so the route handlers that use this fixture
  // are finished before its members go away. For a test that never started the server, or already
  // stopped it, the stop does nothing.
  void TearDown() override {
    server_.stop();
    app_->shutdown();
  }

  virtual void add_routes() {
    server_.get("/ok",
                [](const auto&, auto& response) { response.set_content("hello world", "application/octet-stream"); });
    server_.get("/empty", [](const auto&, auto& response) { response.set_content("", "application/octet-stream"); });
    server_.get("/named", [](const auto& request, auto& response) {
      response.set_content("body-" + request.get_param_value("i"), "application/octet-stream");
    });
    server_.get(R"(/status/(\d+))", [](const auto& request, auto& response) {
      response.status = std::stoi(request.matches[1]);
      response.set_content("status body", "text/plain");
    });
    server_.get(R"(/redirect/(\d+))", [](const auto& request, auto& response) {
      const int left = std::stoi(request.matches[1]);
      if (left == 0) {
        response.set_content("end of the chain", "text/plain");
      } else {
        response.set_redirect("/redirect/" + std::to_string(left - 1), 302);
      }
    });
    server_.get("/to", [](const auto& request, auto& response) {
      response.set_redirect(request.get_param_value("where"), 302);
    });
    server_.get("/big", [](const auto&, auto& response) {
      response.set_content(std::string(1 << 20, 'x'), "application/octet-stream");
    });
    // Announces 100000 bytes, sends 4096 and hangs up.
    server_.get("/cut", [](const auto&, auto& response) {
      response.set_content_provider(100000, "application/octet-stream",
                                    [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      if (offset > 0) return false;
                                      const std::string piece(4096, 'c');
                                      sink.write(piece.data(), piece.size());
                                      return true;
                                    });
    });
    // Another writer takes the name (given as "name") before the answer.
    server_.get("/meanwhile", [this](const auto& request, auto& response) {
      write_file(folder() / request.get_param_value("name"), "theirs");
      response.set_content("ours", "application/octet-stream");
    });
  }

  // A fatal assertion inside a helper leaves only the helper, so after a failed start the calling
  // test still runs on.
  void start() { ASSERT_TRUE(server_.start()); }

  fs::path folder() const { return temp_.path() / "home" / "Downloads"; }

  // Runs one download and waits for its outcome.
  Result<void> download(const std::string& url, const std::string& filename,
                        std::optional<std::string> language = std::string("en"), std::string initiator = "") {
    // An empty initiator stands for a page on the test server itself, which makes the download
    // same-site. Tests about cross-site behaviour pass an explicit address.
    if (initiator.empty()) initiator = server_.url("/page");
    // The promise and the counter are shared with the callback because it may still run after this
    // function has given up waiting.
    auto outcome = std::make_shared<std::promise<Result<void>>>();
    auto calls = std::make_shared<std::atomic<int>>(0);
    download_file(window_, app_, DownloadFileParams{url, filename, std::move(language)}, initiator,
                  [outcome, calls](Result<void> result) {
                    // Setting a promise twice throws, so only the first call delivers its result.
                    // Further calls are merely counted, and the check after the wait reports them.
                    if (calls->fetch_add(1) == 0) outcome->set_value(std::move(result));
                  });
    auto future = outcome->get_future();
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "the download of " << url << " never ended";
      return fail("timed out");
    }
    auto result = future.get();
    EXPECT_EQ(calls->load(), 1) << url;
    return result;
  }

  // The toast scripts shown since the last call.
  std::vector<std::string> new_toasts() {
    auto scripts = window_->evaluated_scripts();
    // The window keeps its whole script history, and seen_scripts_ marks how much of it was
    // already handed out. After a first call that returned two scripts, the next one starts at
    // index 2. A test that skips a call finds the older toasts in its next result.
    std::vector<std::string> fresh(scripts.begin() + static_cast<std::ptrdiff_t>(seen_scripts_), scripts.end());
    seen_scripts_ = scripts.size();
    return fresh;
  }
  // Builds the expected scripts with the same functions the download uses. Comparing against them
  // checks which messages appear, in what order and in which language, but not the wording itself.
  static std::vector<std::string> toasts(std::vector<M> messages, std::optional<std::string> language = "en") {
    std::vector<std::string> scripts;
    for (M message : messages) scripts.push_back(toast_script(download_message(message, language)));
    return scripts;
  }

  // Members are destroyed in reverse order, so the temporary folder outlives the app, the window
  // and the server that work in it.
  TempDir temp_;
  std::shared_ptr<FakeApp> app_;
  std::shared_ptr<FakeWindow> window_;
  LoopbackServer server_;
  std::size_t seen_scripts_ = 0;
};

// ---- outcomes: result, messages in order, file ----

TEST_F(DownloadTest, OutcomesWithTheirMessagesAndFiles) {
  start();
  LoopbackServer closed;
  ASSERT_TRUE(closed.start());
  const std::string refused = closed.url("/ok");
  closed.stop();

  struct Case {
    std::string url;
    std::string filename;
    // Empty: success. Otherwise the error text, or its beginning with `prefix`.
    std::string error;
    bool prefix;
    std::vector<M> messages;
    std::optional<std::string> content;  // the saved file's; none: no file
    std::optional<std::string> language = "en";
  };
  const std::vector<Case> cases{
      {server_.url("/ok"), "ok.bin", "", false, {M::Started, M::Succeeded}, "hello world"},
      {server_.url("/empty"), "empty.bin", "", false, {M::Started, M::Succeeded}, ""},
      {server_.url("/status/299"), "299.bin", "", false, {M::Started, M::Succeeded}, "status body"},
      {server_.url("/status/404"),
       "404.bin",
       "Download failed with HTTP status 404 Not Found",
       false,
       {M::Started, M::Failed},
       std::nullopt},
      {server_.url("/status/304"),
       "304.bin",
       "Download failed with HTTP status 304 Not Modified",
       false,
       {M::Started, M::Failed},
       std::nullopt},
      {server_.url("/status/300"),
       "300.bin",
       "Download failed with HTTP status 300 Multiple Choices",
       false,
       {M::Started, M::Failed},
       std::nullopt},
      // A redirect status without a Location is not followed.
      {server_.url("/status/302"),
       "302.bin",
       "Download failed with HTTP status 302 Found",
       false,
       {M::Started, M::Failed},
       std::nullopt},
      {server_.url("/status/418"),
       "418.bin",
       "Download failed with HTTP status 418 <unknown status code>",
       false,
       {M::Started, M::Failed},
       std::nullopt},
      {server_.url("/status/599"),
       "599.bin",
       "Download failed with HTTP status 599 <unknown status code>",
       false,
       {M::Started, M::Failed},
       std::nullopt},
      {server_.url("/status/500"),
       "500.bin",
       "Download failed with HTTP status 500 Internal Server Error",
       false,
       {M::Started, M::Failed},
       std::nullopt},
      {refused, "refused.bin", "Failed to connect", true, {M::Started, M::Failed}, std::nullopt},
      {"example.com/file.bin",
       "noscheme.bin",
       "Invalid URL: relative URL without a base",
       false,
       {M::Started},
       std::nullopt},
      {"http://", "nohost.bin", "Invalid URL: ", true, {M::Started}, std::nullopt},
      {server_.url("/cut"), "cut.bin", "Failed to get chunk: ", true, {M::Started}, std::string(4096, 'c')},
      {server_.url("/ok"), "zh.bin", "", false, {M::Started, M::Succeeded}, "hello world", "zh-CN"},
      {server_.url("/status/404"),
       "zh404.bin",
       "Download failed with HTTP status 404 Not Found",
       false,
       {M::Started, M::Failed},
       std::nullopt,
       "zh-CN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto result = download(c.url, c.filename, c.language);
    if (c.error.empty()) {
      EXPECT_TRUE(result.ok()) << result.error().message;
    } else if (result.ok()) {
      ADD_FAILURE() << "succeeded";
    } else if (c.prefix) {
      EXPECT_EQ(result.error().message.rfind(c.error, 0), 0u) << result.error().message;
    } else {
      EXPECT_EQ(result.error().message, c.error);
    }
    EXPECT_EQ(new_toasts(), toasts(c.messages, c.language));
    if (c.content) {
      EXPECT_EQ(read_file(folder() / c.filename), *c.content);
    } else {
      EXPECT_FALSE(fs::exists(folder() / c.filename));
    }
  }
  // Each file under its own name, nothing else.
  EXPECT_EQ(entries(folder()), (std::vector<std::string>{"299.bin", "cut.bin", "empty.bin", "ok.bin", "zh.bin"}));
  // The Chinese messages are the Chinese texts, whatever the environment.
  EXPECT_EQ(toasts({M::Succeeded}, "zh-CN")[0], "dorvToast(\"下载成功，已保存到下载目录~\");");
}

// Both ways in which the folder cannot be had, a missing configuration and a file in the folder's
// place, must show CannotSave rather than Failed and must end before any request is sent.
TEST_F(DownloadTest, FolderProblemsShowCannotSave) {
  start();
  // No managed state.
  auto bare = FakeApp::create(temp_.path() / "bare");
  shell::WebviewWindowSettings settings;
  settings.label = "dorv";
  ASSERT_TRUE(bare->build_webview_window(settings).ok());
  auto bare_window = bare->window("dorv");
  std::promise<Result<void>> outcome;
  // Calls download_file directly because the fixture's helper is tied to the configured app_. The
  // callback refers to the local promise, so the test has to wait for the outcome before it goes
  // on.
  download_file(bare_window, bare, DownloadFileParams{server_.url("/ok"), "x.bin", "en"}, "",
                [&outcome](Result<void> result) { outcome.set_value(std::move(result)); });
  auto result = outcome.get_future().get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "Missing app download configuration");
  EXPECT_EQ(bare_window->evaluated_scripts(), toasts({M::Started, M::CannotSave}));
  bare->shutdown();

  // The folder's name is taken by a file.
  fs::create_directories(folder().parent_path());
  // Only the parent folder was created, which leaves the name "Downloads" free for this regular
  // file.
  write_file(folder(), "a file");
  result = download(server_.url("/ok"), "x.bin");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message.rfind("Cannot create download directory " + folder().string() + ": ", 0), 0u)
      << result.error().message;
  EXPECT_EQ(new_toasts(), toasts({M::Started, M::CannotSave}));
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(DownloadTest, StartedOnlyFailuresLeaveTheFolder) {
  start();
  auto result = download("example.com/x.bin", "x.bin");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "Invalid URL: relative URL without a base");
  // The folder is created before the URL is examined, so it exists even though the download failed
  // at once.
  EXPECT_TRUE(fs::is_directory(folder()));

  // A folder whose path is not text.
  const fs::path odd = temp_.path() / "dl-\xff\xfe";
  // Changes the managed state in place. The next download must pick the new folder up, so the
  // setting may not be cached from an earlier one. The bytes FF and FE cannot occur in UTF-8, yet
  // they are valid in a Linux file name.
  app_->state<MultiWindowState>()->dorv_config.download_dir = odd.string();
  result = download(server_.url("/ok"), "x.bin");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "Invalid output path");
  // The folder itself can be created; it is turning the full path into text that fails. That is
  // why an empty folder remains and no request was made.
  EXPECT_TRUE(fs::is_directory(odd));
  EXPECT_TRUE(entries(odd).empty());
  EXPECT_EQ(new_toasts(), toasts({M::Started, M::Started}));
  EXPECT_TRUE(server_.requests().empty());
}

// ---- redirects ----

TEST_F(DownloadTest, TenRedirectsAreFollowedAndAnEleventhFails) {
  start();
  // Ten redirects mean eleven requests, from /redirect/10 down to /redirect/0.
  auto ten = download(server_.url("/redirect/10"), "ten.bin");
  ASSERT_TRUE(ten.ok()) << ten.error().message;
  EXPECT_EQ(read_file(folder() / "ten.bin"), "end of the chain");
  EXPECT_EQ(new_toasts(), toasts({M::Started, M::Succeeded}));

  // The tenth redirect leads to /redirect/1, whose answer is the eleventh. The download must stop
  // there, so /redirect/0 keeps the single request it got from the first download.
  auto eleven = download(server_.url("/redirect/11"), "eleven.bin");
  ASSERT_FALSE(eleven.ok());
  EXPECT_NE(eleven.error().message.find("Too many redirects"), std::string::npos) << eleven.error().message;
  EXPECT_EQ(new_toasts(), toasts({M::Started, M::Failed}));
  EXPECT_FALSE(fs::exists(folder() / "eleven.bin"));
  // The eleventh redirect was not asked for.
  EXPECT_TRUE(server_.requests_to("/redirect/0").size() == 1);
}

TEST_F(DownloadTest, CookieStaysOnTheOriginalHostAndPortOnly) {
  LoopbackServer other;
  other.get("/final", [](const auto&, auto& response) { response.set_content("other", "text/plain"); });
  ASSERT_TRUE(other.start());
  server_.get("/final", [](const auto&, auto& response) { response.set_content("final", "text/plain"); });
  start();
  window_->set_cookies({cookie("sid", "s3cret")});

  const auto via = [&](const std::string& where) { return server_.url("/to?where=" + percent_encoded(where)); };
  struct Case {
    std::string url;
    const LoopbackServer* final_server;
    std::string final_host;
    std::optional<std::string> cookie;
  };
  const std::vector<Case> cases{
      {via("/final"), &server_, "127.0.0.1", "sid=s3cret"},
      {via(server_.url("/final")), &server_, "127.0.0.1", "sid=s3cret"},
      {via(server_.url("/final", "localhost")), &server_, "localhost", std::nullopt},
      {via(other.url("/final")), &other, "127.0.0.1", std::nullopt},
      // Once dropped, it does not come back with a return to the first host.
      {via(server_.url("/to?where=" + percent_encoded(server_.url("/final")), "localhost")), &server_, "127.0.0.1",
       std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto result = download(c.url, "hop-" + std::to_string(n++) + ".bin");
    ASSERT_TRUE(result.ok()) << result.error().message;
    auto finals = c.final_server->requests_to("/final");
    ASSERT_FALSE(finals.empty());
    const auto& last = finals.back();
    EXPECT_EQ(last.host.substr(0, last.host.find(':')), c.final_host);
    EXPECT_EQ(last.cookie, c.cookie);
  }
  // The first request of each chain carried the cookie.
  for (const auto& request : server_.requests_to("/to")) {
    if (request.host.rfind("127.0.0.1", 0) == 0) {
      EXPECT_EQ(request.cookie, "sid=s3cret");
    }
  }
}

TEST_F(DownloadTest, RequestHeadersAndReferers) {
  server_.get("/final", [](const auto&, auto& response) { response.set_content("final", "text/plain"); });
  start();
  window_->set_cookies({cookie("a", "1"), cookie("b", "2")});
  // The address carries a user name, a password and a fragment so that the Referer check further
  // down can show all three removed. "i=7" is a parameter of its own and has to survive in the
  // Referer.
  const std::string start_url =
      "http://user:pw@127.0.0.1:" + std::to_string(server_.port()) + "/to?where=/final&i=7#part";
  auto result = download(start_url, "headers.bin");
  ASSERT_TRUE(result.ok()) << result.error().message;

  auto first = server_.requests_to("/to");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].cookie, "a=1; b=2");
  EXPECT_EQ(first[0].accept, "*/*");
  // No User-Agent is sent at all, which nullopt tells apart from an empty one. The first request
  // has no Referer either, although an initiating page was given.
  EXPECT_EQ(first[0].user_agent, std::nullopt);
  EXPECT_EQ(first[0].referer, std::nullopt);
  auto second = server_.requests_to("/final");
  ASSERT_EQ(second.size(), 1u);
  // The redirect stays on the same host and port, so the cookie goes along.
  EXPECT_EQ(second[0].cookie, "a=1; b=2");
  EXPECT_EQ(second[0].accept, "*/*");
  // The previous address without user name, password and fragment.
  EXPECT_EQ(second[0].referer, server_.url("/to?where=/final&i=7"));
  // The cookie lookup asked for the page's address.
  ASSERT_FALSE(window_->cookie_queries().empty());
  // The newest lookup is for /to, so the redirect target did not cause a lookup of its own.
  EXPECT_EQ(window_->cookie_queries().back().path(), "/to");
}

// ---- schemes other than http and https ----

TEST_F(DownloadTest, OtherSchemesAreRefusedAsFailedRequests) {
  start();
  fs::create_directories(temp_.path() / "secret");
  write_file(temp_.path() / "secret" / "passwd", "root:x:0:0");
  const std::string local_file = "file://" + (temp_.path() / "secret" / "passwd").string();
  const std::string port = std::to_string(server_.port());
  const std::vector<std::string> urls{
      local_file,
      "file:///etc/passwd",
      "ftp://127.0.0.1:" + port + "/x.bin",
      "gopher://127.0.0.1:" + port + "/x",
      "dict://127.0.0.1:" + port + "/d:x",
      "smb://127.0.0.1:" + port + "/share/x",
      server_.url("/to?where=" + percent_encoded(local_file)),
      server_.url("/to?where=" + percent_encoded("ftp://127.0.0.1:" + port + "/x.bin")),
  };
  int n = 0;
  for (const auto& url : urls) {
    SCOPED_TRACE(url);
    const std::string name = "scheme-" + std::to_string(n++) + ".bin";
    auto result = download(url, name);
    ASSERT_FALSE(result.ok());
    EXPECT_FALSE(result.error().message.empty());
    EXPECT_EQ(new_toasts(), toasts({M::Started, M::Failed}));
    EXPECT_FALSE(fs::exists(folder() / name));
  }
  EXPECT_TRUE(entries(folder()).empty());
  // The redirects were asked for, nothing after them.
  EXPECT_EQ(server_.requests().size(), 2u);
}

// ---- cookies ----

TEST_F(DownloadTest, CookieHeaderValues) {
  const auto url = shell::Url::parse("http://127.0.0.1/x");
  ASSERT_TRUE(url.ok());
  struct Case {
    std::vector<Cookie> cookies;
    std::optional<std::string> header;
  };
  // Cookies are joined with "; " in stored order. A single value with a control character other
  // than tab suppresses the whole header: "a=1" is not sent alone when its neighbour holds byte
  // 01. Bytes above 0x7F pass unchanged.
  const std::vector<Case> cases{
      {{}, std::nullopt},
      {{cookie("a", "1"), cookie("b", "2")}, "a=1; b=2"},
      // As stored: no quoting or escaping.
      {{cookie("q", "\"quoted value\""), cookie("", "bare")}, "q=\"quoted value\"; =bare"},
      {{cookie("t", "a\tb"), cookie("u", "caf\xc3\xa9")}, "t=a\tb; u=caf\xc3\xa9"},
      {{cookie("a", "1"), cookie("bad", "x\x01y")}, std::nullopt},
      {{cookie("del", "x\x7fy")}, std::nullopt},
      {{cookie("nl", "x\r\nInjected: 1")}, std::nullopt},
  };
  for (const auto& c : cases) {
    window_->set_cookies(c.cookies);
    EXPECT_EQ(cookie_header_for_url(*window_, *url, "http://127.0.0.1/page"), c.header);
  }
  // A failing lookup gives no header.
  window_->set_cookies({cookie("a", "1")});
  // The store still holds a cookie when the lookup is made to fail, so the missing header comes
  // from the error and not from an empty store.
  window_->fail(FakeWindow::Op::Cookies, Error("no store"));
  EXPECT_EQ(cookie_header_for_url(*window_, *url, "http://127.0.0.1/page"), std::nullopt);
}

TEST_F(DownloadTest, NoCookiesSendNoCookieHeader) {
  start();
  auto result = download(server_.url("/ok"), "plain.bin");
  ASSERT_TRUE(result.ok()) << result.error().message;
  auto seen = server_.requests_to("/ok");
  ASSERT_EQ(seen.size(), 1u);
  // The header has to be absent, not merely empty; the recorder distinguishes the two.
  EXPECT_EQ(seen[0].cookie, std::nullopt);
}

// Strict cookies are sent only when target and initiator are the same site, meaning equal scheme
// and equal registrable domain. Ports and subdomains do not matter, while IP addresses and
// "localhost" must match exactly. An empty initiator counts as another site.
TEST_F(DownloadTest, StrictCookiesStayOffCrossSiteDownloads) {
  const auto lax = cookie("lax", "1", Cookie::SameSite::Lax);
  const auto strict = cookie("strict", "2", Cookie::SameSite::Strict);
  const auto none = cookie("none", "3", Cookie::SameSite::NoRestriction);
  window_->set_cookies({lax, strict, none});
  struct Case {
    std::string target;
    std::string initiator;
    std::string header;
  };
  const std::vector<Case> cases{
      {"https://cdn.example.com/game.zip", "https://games.example.com/x", "lax=1; strict=2; none=3"},
      {"https://example.com/a", "https://www.example.com/b", "lax=1; strict=2; none=3"},
      {"https://files.example.co.uk/a", "https://www.example.co.uk/", "lax=1; strict=2; none=3"},
      {"http://127.0.0.1:8080/a", "http://127.0.0.1:9090/b", "lax=1; strict=2; none=3"},
      {"http://localhost/a", "http://localhost:3000/", "lax=1; strict=2; none=3"},
      {"https://files.other.org/game.zip", "https://games.example.com/x", "lax=1; none=3"},
      // Another scheme is another site.
      {"http://games.example.com/x", "https://games.example.com/x", "lax=1; none=3"},
      // Each github.io name is a site of its own.
      {"https://a.github.io/x", "https://b.github.io/x", "lax=1; none=3"},
      {"http://127.0.0.2/a", "http://127.0.0.1/b", "lax=1; none=3"},
      {"http://127.0.0.1/a", "http://localhost/b", "lax=1; none=3"},
      {"https://example.com/a", "dorv://localhost/index.html", "lax=1; none=3"},
      {"https://example.com/a", "", "lax=1; none=3"},
  };
  for (const auto& c : cases) {
    auto target = shell::Url::parse(c.target);
    ASSERT_TRUE(target.ok()) << c.target;
    EXPECT_EQ(cookie_header_for_url(*window_, *target, c.initiator), c.header) << c.target << " from " << c.initiator;
  }

  // Only Strict cookies, cross-site: no header at all.
  window_->set_cookies({strict});
  auto target = shell::Url::parse("https://files.other.org/x");
  EXPECT_EQ(cookie_header_for_url(*window_, *target, "https://games.example.com/"), std::nullopt);

  // End to end: a download started from another site.
  window_->set_cookies({lax, strict});
  // The checks above call the header function directly, and only this last part needs a running
  // server.
  start();
  auto result = download(server_.url("/ok"), "cross.bin", "en", "https://games.example.com/play");
  ASSERT_TRUE(result.ok()) << result.error().message;
  auto seen = server_.requests_to("/ok");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].cookie, "lax=1");
}

// ---- files and names ----

TEST_F(DownloadTest, RequestedNamesStayInsideTheFolder) {
  start();
  struct Case {
    std::string requested;
    std::string saved;
  };
  const std::vector<Case> cases{
      {"../x.bin", "x.bin"},
      {"../x.bin", "x-1.bin"},
      {"../../../../etc/passwd", "passwd"},
      {"/etc/hostname", "hostname"},
      {"..\\..\\up.txt", "up.txt"},
      {"C:\\Windows\\evil.dll", "evil.dll"},
      {"C:evil.dll", "download"},
      {"..", "download-1"},
      {"dir/..", "download-2"},
      {std::string("evil\0/../.profile", 17), ".profile"},
      // A NUL is kept in sight, not taken for a separator.
      {std::string("name\0.txt", 9), "name_.txt"},
      {std::string("report.pdf\0.exe", 15), "report.pdf_.exe"},
      {"  spaced out.bin  ", "spaced out.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.saved);
    auto result = download(server_.url("/ok"), c.requested);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(read_file(folder() / c.saved), "hello world");
  }

  // Every file is directly in the download folder.
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(temp_.path())) {
    if (!entry.is_regular_file()) continue;
    ++files;
    EXPECT_EQ(entry.path().parent_path(), folder()) << entry.path();
  }
  EXPECT_EQ(files, cases.size());
}

// 85 CJK characters and ".txt": 259 bytes, more than a file name on Linux
// holds. Saved three times in a row under one stem cut between characters,
// and counted on when another writer takes the cut name meanwhile.
TEST_F(DownloadTest, NamesTooLongForTheFolderAreCut) {
  start();
  std::string requested;
  for (int i = 0; i < 85; ++i) requested += i % 2 ? "名" : "报";
  requested += ".txt";
  // 240 bytes of stem leave room for any counter.
  const std::string stem = requested.substr(0, 240);
  for (const std::string suffix : {".txt", "-1.txt", "-2.txt"}) {
    SCOPED_TRACE(suffix);
    auto result = download(server_.url("/ok"), requested);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(new_toasts(), toasts({M::Started, M::Succeeded}));
    EXPECT_EQ(read_file(folder() / (stem + suffix)), "hello world");
  }
  auto result = download(server_.url("/meanwhile?name=" + percent_encoded(stem + "-3.txt")), requested);
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(read_file(folder() / (stem + "-3.txt")), "theirs");
  EXPECT_EQ(read_file(folder() / (stem + "-4.txt")), "ours");
  EXPECT_EQ(entries(folder()).size(), 5u);
}

TEST_F(DownloadTest, ExistingFilesAreNeverTouched) {
  start();
  fs::create_directories(folder());
  write_file(folder() / "x.bin", "old");
  auto result = download(server_.url("/ok"), "x.bin");
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(read_file(folder() / "x.bin"), "old");
  EXPECT_EQ(read_file(folder() / "x-1.bin"), "hello world");

  // A link at the name, dangling or not, is taken too.
  fs::create_symlink(temp_.path() / "outside.txt", folder() / "link.bin");
  result = download(server_.url("/ok"), "link.bin");
  ASSERT_TRUE(result.ok()) << result.error().message;
  // The link's target did not exist before. Had the download written through the link, the file
  // would have appeared here, outside the folder.
  EXPECT_FALSE(fs::exists(temp_.path() / "outside.txt"));
  EXPECT_EQ(read_file(folder() / "link-1.bin"), "hello world");
}

TEST_F(DownloadTest, AFileCreatedMeanwhileMakesTheDownloadCountOn) {
  start();
  // "m.bin" is free when the download chooses it and taken by the time the file is created.
  // Creation must fail on the existing file, and the download then moves on to "m-1.bin" without
  // repeating the request.
  auto result = download(server_.url("/meanwhile?name=m.bin"), "m.bin");
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(read_file(folder() / "m.bin"), "theirs");
  EXPECT_EQ(read_file(folder() / "m-1.bin"), "ours");
}

TEST_F(DownloadTest, TheCounterLimitFailsWithoutTouchingAFile) {
  start();
  fs::create_directories(folder());
  // Taken before the download chooses its name.
  write_file(folder() / "x-4294967295.bin", "keep");
  // The requested name already carries the largest counter and is taken, so no next name exists.
  // The failure comes while choosing the name, before any request.
  auto result = download(server_.url("/ok"), "x-4294967295.bin");
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().message.find("x-4294967295.bin"), std::string::npos) << result.error().message;
  EXPECT_NE(result.error().message.find("limit"), std::string::npos) << result.error().message;
  EXPECT_EQ(new_toasts(), toasts({M::Started, M::CannotSave}));
  EXPECT_TRUE(server_.requests().empty());

  // Taken while the request is under way.
  result = download(server_.url("/meanwhile?name=y-4294967295.bin"), "y-4294967295.bin");
  ASSERT_FALSE(result.ok());
  // The same limit is reached at file creation this time, which the prefix shows. The name was
  // still free when the request went out.
  EXPECT_EQ(result.error().message.rfind("Failed to create file: ", 0), 0u) << result.error().message;
  EXPECT_NE(result.error().message.find("limit"), std::string::npos) << result.error().message;
  EXPECT_EQ(new_toasts(), toasts({M::Started, M::CannotSave}));

  EXPECT_EQ(read_file(folder() / "x-4294967295.bin"), "keep");
  EXPECT_EQ(read_file(folder() / "y-4294967295.bin"), "theirs");
  EXPECT_EQ(entries(folder()), (std::vector<std::string>{"x-4294967295.bin", "y-4294967295.bin"}));
}

TEST_F(DownloadTest, ConcurrentDownloadsOfOneNameEndInDistinctFiles) {
  // Must not exceed the server's 48 workers, because every handler blocks one of them until all
  // requests are in.
  constexpr int kCount = 16;
  // Every request waits until all have arrived: each download has chosen its
  // name (the same one) before any file exists.
  std::mutex mutex;
  std::condition_variable arrived;
  int waiting = 0;
  server_.get("/race", [&](const auto& request, auto& response) {
    {
      // The inner block releases the lock before the body is built. The last arrival makes the
      // condition true for everybody, and it stays true because the count never drops.
      std::unique_lock lock(mutex);
      ++waiting;
      arrived.notify_all();
      // The time limit keeps the test from hanging when fewer than 16 requests arrive together;
      // the handlers then answer anyway.
      arrived.wait_for(lock, std::chrono::seconds(20), [&] { return waiting >= kCount; });
    }
    std::string body;
    // For i = 3 this gives 2000 times "body-3;", 14000 bytes. Two downloads writing into one file
    // would leave a mixture that equals none of the expected bodies.
    for (int i = 0; i < 2000; ++i) body += "body-" + request.get_param_value("i") + ";";
    response.set_content(body, "application/octet-stream");
  });
  start();

  std::vector<std::future<Result<void>>> outcomes;
  for (int i = 0; i < kCount; ++i) {
    // The callback shares ownership of the promise, which would otherwise end with this round of
    // the loop while the download is still running.
    auto outcome = std::make_shared<std::promise<Result<void>>>();
    outcomes.push_back(outcome->get_future());
    download_file(window_, app_, DownloadFileParams{server_.url("/race?i=" + std::to_string(i)), "same.bin", "en"},
                  server_.url("/page"), [outcome](Result<void> result) { outcome->set_value(std::move(result)); });
  }
  for (auto& outcome : outcomes) {
    ASSERT_EQ(outcome.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto result = outcome.get();
    EXPECT_TRUE(result.ok()) << result.error().message;
  }

  // The names run from "same.bin" through "same-15.bin". Which download gets which name depends on
  // timing, so names and bodies are compared as two separate sets.
  std::set<std::string> expected_names{"same.bin"};
  std::set<std::string> expected_bodies;
  for (int i = 0; i < kCount; ++i) {
    if (i > 0) expected_names.insert("same-" + std::to_string(i) + ".bin");
    std::string body;
    for (int k = 0; k < 2000; ++k) body += "body-" + std::to_string(i) + ";";
    expected_bodies.insert(body);
  }
  const auto names = entries(folder());
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected_names);
  std::set<std::string> bodies;
  for (const auto& name : names) bodies.insert(read_file(folder() / name));
  EXPECT_EQ(bodies, expected_bodies);
  // The /race handler refers to the mutex, the condition variable and the counter of this
  // function. Stopping the server here, and not only in TearDown, ends the handlers before those
  // variables are gone.
  server_.stop();
}

// ---- a full disk ----

TEST_F(DownloadTest, AFullDiskFailsTheWrite) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  fs::create_directories(folder());
  // 256 KiB are offered for a body of 1 MiB (1 << 20 bytes), so the disk fills up in the middle of
  // the transfer. The folder must exist first to serve as the mount point.
  if (mount("tmpfs", folder().c_str(), "tmpfs", 0, "size=256k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  struct Unmount {
    fs::path path;
    // Runs on every way out of the test, a failed assertion included, and before the fixture
    // removes the temporary folder. MNT_DETACH lets the unmount succeed even while a file in it is
    // still open.
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{folder()};
  start();
  auto result = download(server_.url("/big"), "big.bin");
  ASSERT_FALSE(result.ok());
  // The connection is fine and only the local write fails, so the user sees CannotSave and not
  // Failed.
  EXPECT_EQ(result.error().message, "Failed to write chunk: No space left on device");
  EXPECT_EQ(new_toasts(), toasts({M::Started, M::CannotSave}));
  // What fitted stays.
  EXPECT_TRUE(fs::exists(folder() / "big.bin"));
  EXPECT_GT(fs::file_size(folder() / "big.bin"), 0u);
}

}  // namespace
}  // namespace dorv
