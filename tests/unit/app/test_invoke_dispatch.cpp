// The command dispatcher: which names it knows, how it reads each command's
// arguments, which commands run as tasks, and how the page's call is answered.
#include <limits>
#include <sstream>
#include <utility>

#include "test_invoke_fixture.h"

namespace dorv::invoke_tests {
namespace {

// Flattens an optional to log text. A given text "none" would log the same as a missing one, so
// cases should not use that word as a value.
std::string text_or_none(const std::optional<std::string>& text) { return text ? *text : "none"; }

// Bodies that log what they were given and succeed, or fail with `failure`.
class RecordingTest : public InvokeTest {
 protected:
  // The base fixture is set up first, then each body is swapped for one that appends a single
  // entry to ran. An entry is the command name, then a colon and the arguments joined by "|" where
  // there are some, so one string comparison checks both which body ran and what it was given.
  void SetUp() override {
    InvokeTest::SetUp();
    // The lambda reads failure when a body runs, not when it is built, so a test can set failure
    // after SetUp and still make the bodies fail.
    auto result = [this]() -> Result<void> {
      if (failure) return fail(*failure);
      return {};
    };
    // This body does not finish the download. It keeps the completion callback, and the command
    // stays unanswered until someone calls it, which lets a test look at the state in between.
    bodies.download_file = [this](shell::WindowHandle window, shell::AppHandle owner, DownloadFileParams params,
                                  std::string initiator, DownloadDone done) {
      ran.push_back("download_file:" + window->label() + "|" + (owner ? "app" : "-") + "|" + params.url + "|" +
                    params.filename + "|" + text_or_none(params.language) + "|" + initiator);
      pending_download = std::move(done);
    };
    bodies.send_notification = [this, result](shell::App&, const NotificationParams& params) {
      ran.push_back("send_notification:" + params.title + "|" + params.body + "|" + params.icon);
      return result();
    };
    bodies.increment_dock_badge = [this, result](shell::App&) {
      ran.push_back("increment_dock_badge");
      return result();
    };
    bodies.set_dock_badge = [this, result](shell::App&, std::optional<std::int64_t> count) {
      ran.push_back("set_dock_badge:" + (count ? std::to_string(*count) : std::string("none")));
      return result();
    };
    bodies.set_dock_badge_label = [this, result](shell::App&, std::optional<std::string> label) {
      ran.push_back("set_dock_badge_label:" + text_or_none(label));
      return result();
    };
    bodies.clear_dock_badge = [this, result](shell::App&) {
      ran.push_back("clear_dock_badge");
      return result();
    };
    // This body returns nothing, so failure has no effect on it and the command cannot be made to
    // fail through its body.
    bodies.update_theme_mode = [this](shell::App&, const std::string& mode) {
      ran.push_back("update_theme_mode:" + mode);
    };
    bodies.set_zoom = [this, result](shell::WebviewWindow& window, double percent) {
      // A stream prints 110 as "110" and 110.5 as "110.5", where std::to_string would pad both to
      // six decimals and make the expected entries harder to read.
      std::ostringstream entry;
      entry << "set_zoom:" << window.label() << "|" << percent;
      ran.push_back(entry.str());
      return result();
    };
    bodies.webview_navigate = [this, result](shell::WebviewWindow& window, const std::string& action) {
      ran.push_back("webview_navigate:" + window.label() + "|" + action);
      return result();
    };
  }

  // A call from the main window; task commands are run to their end.
  bool run(const std::string& command, const std::string& args_json, shell::WindowHandle from) {
    // The order matters: the call may only spawn a task, run_all then runs it, and only after that
    // can a download have left its callback to be completed with success. The value returned tells
    // whether the name was known, not whether the command succeeded.
    const bool handled = call(command, args_json, bodies, std::move(from));
    app->runtime_fake().run_all();
    // The exchange empties the field before the callback runs, so one download's callback is not
    // called again by a later run.
    if (pending_download) std::exchange(pending_download, nullptr)(Result<void>());
    return handled;
  }
  bool run(const std::string& command, const std::string& args_json = "{}") { return run(command, args_json, main); }

  CommandBodies bodies;
  // One entry for each body that ran, in order; tests clear it between cases.
  Texts ran;
  // While unset, the bodies succeed; a text here becomes the error of the bodies that return a
  // result.
  std::optional<std::string> failure;
  // Holds a callback only between the download body's run and its completion, so a set value means
  // an answer is still owed.
  DownloadDone pending_download;
};

const char* const kNames[] = {"download_file",        "send_notification", "increment_dock_badge", "set_dock_badge",
                              "set_dock_badge_label", "clear_dock_badge",  "update_theme_mode",    "set_zoom",
                              "webview_navigate"};

// Arguments every command accepts.
std::string valid_args(const std::string& command) {
  if (command == "download_file") return R"({"params":{"url":"https://a.example/f.zip","filename":"f.zip"}})";
  if (command == "send_notification") return R"({"params":{"title":"t","body":"","icon":""}})";
  if (command == "update_theme_mode") return R"({"mode":"dark"})";
  if (command == "set_zoom") return R"({"percent":110})";
  if (command == "webview_navigate") return R"({"action":"back"})";
  // The empty object suits the badge commands: two of them ignore their arguments, and count and
  // label are optional.
  return "{}";
}

TEST_F(RecordingTest, EachOfTheNineNamesRunsItsCommandAndIsAnsweredOnce) {
  for (const std::string name : kNames) {
    SCOPED_TRACE(name);
    ran.clear();
    answers.clear();
    EXPECT_TRUE(run(name, valid_args(name)));
    // Checking the size first guards ran[0] and shows that one call runs one body.
    ASSERT_EQ(ran.size(), 1u);
    EXPECT_EQ(ran[0].substr(0, name.size()), name);
    EXPECT_EQ(answer(), null_answer());
  }
}

TEST_F(RecordingTest, ANameMatchesOnlyByteForByte) {
  for (const std::string& name :
       Texts{"Set_zoom", "SET_ZOOM", " set_zoom", "set_zoom ", "set_zoom\n", "setZoom", "download_file\t",
             "clear_dock_badges", "", "plugin:window|set_zoom", "dock_badge", std::string("clear_dock_badge\0", 17)}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(run(name, valid_args("set_zoom")));
  }
  EXPECT_TRUE(ran.empty());
  EXPECT_TRUE(answers.empty()) << "an unknown name is left to the shell's not-found error";
  EXPECT_EQ(app->runtime_fake().pending(), 0u);
}

struct ArgumentCase {
  std::string command;
  std::string args;
  std::string ran;    // empty: the body does not run
  std::string error;  // empty: answered null
};

TEST_F(RecordingTest, ReadsEachCommandsArguments) {
  const std::string i64_max = std::to_string(std::numeric_limits<std::int64_t>::max());
  const std::string i64_min = std::to_string(std::numeric_limits<std::int64_t>::min());
  const ArgumentCase cases[] = {
      // Commands without keyed arguments never look at what comes with them.
      {"increment_dock_badge", R"({"count":"x","junk":[1,{}]})", "increment_dock_badge", ""},
      {"increment_dock_badge", "not json at all", "increment_dock_badge", ""},
      {"clear_dock_badge", "[1,2]", "clear_dock_badge", ""},
      {"clear_dock_badge", "", "clear_dock_badge", ""},
      // count: a JSON integer within 64 bits; missing or null gives none.
      {"set_dock_badge", R"({"count":5})", "set_dock_badge:5", ""},
      {"set_dock_badge", R"({"count":-3})", "set_dock_badge:-3", ""},
      {"set_dock_badge", R"({"count":)" + i64_max + "}", "set_dock_badge:" + i64_max, ""},
      {"set_dock_badge", R"({"count":)" + i64_min + "}", "set_dock_badge:" + i64_min, ""},
      {"set_dock_badge", R"({"count":null})", "set_dock_badge:none", ""},
      {"set_dock_badge", "{}", "set_dock_badge:none", ""},
      {"set_dock_badge", "", "set_dock_badge:none", ""},
      {"set_dock_badge", R"({"Count":5})", "set_dock_badge:none", ""},
      {"set_dock_badge", R"({"count":"5"})", "",
       R"(invalid args `count` for command `set_dock_badge`: invalid type: string "5", expected i64)"},
      {"set_dock_badge", R"({"count":3.5})", "",
       "invalid args `count` for command `set_dock_badge`: invalid type: floating point `3.5`, expected i64"},
      {"set_dock_badge", R"({"count":1e3})", "",
       "invalid args `count` for command `set_dock_badge`: invalid type: floating point `1000.0`, expected i64"},
      {"set_dock_badge", R"({"count":5.0})", "",
       "invalid args `count` for command `set_dock_badge`: invalid type: floating point `5.0`, expected i64"},
      {"set_dock_badge", R"({"count":9223372036854775808})", "",
       "invalid args `count` for command `set_dock_badge`: invalid value: integer `9223372036854775808`, expected i64"},
      {"set_dock_badge", R"({"count":true})", "",
       "invalid args `count` for command `set_dock_badge`: invalid type: boolean `true`, expected i64"},
      {"set_dock_badge", R"({"count":[5]})", "",
       "invalid args `count` for command `set_dock_badge`: invalid type: sequence, expected i64"},
      // label: optional text.
      {"set_dock_badge_label", R"({"label":" 12 "})", "set_dock_badge_label: 12 ", ""},
      {"set_dock_badge_label", R"({"label":null})", "set_dock_badge_label:none", ""},
      {"set_dock_badge_label", "{}", "set_dock_badge_label:none", ""},
      {"set_dock_badge_label", R"({"label":7})", "",
       "invalid args `label` for command `set_dock_badge_label`: invalid type: integer `7`, expected a string"},
      // percent: any JSON number.
      {"set_zoom", R"({"percent":110})", "set_zoom:dorv|110", ""},
      {"set_zoom", R"({"percent":110.5})", "set_zoom:dorv|110.5", ""},
      {"set_zoom", R"({"percent":-50})", "set_zoom:dorv|-50", ""},
      {"set_zoom", R"({"percent":"110"})", "",
       R"(invalid args `percent` for command `set_zoom`: invalid type: string "110", expected f64)"},
      {"set_zoom", R"({"percent":null})", "",
       "invalid args `percent` for command `set_zoom`: invalid type: null, expected f64"},
      {"set_zoom", "{}", "", "invalid args `percent` for command `set_zoom`: missing required key `percent`"},
      {"set_zoom", "[110]", "", "invalid args `percent` for command `set_zoom`: missing required key `percent`"},
      {"set_zoom", R"({"percent":110)", "",
       "invalid args `percent` for command `set_zoom`: the arguments are not valid JSON"},
      // The whole text is read, strictly, in one pass: what is malformed
      // anywhere in it, before or after the value, inside the value or in a
      // key nobody reads, refuses the call; what is well-formed but of the
      // wrong kind gives the reader's own text.
      {"set_zoom", R"({"x":[1,],"percent":110})", "",
       "invalid args `percent` for command `set_zoom`: the arguments are not valid JSON"},
      {"set_zoom", R"({"percent":110} {})", "",
       "invalid args `percent` for command `set_zoom`: the arguments are not valid JSON"},
      {"set_zoom", "[110", "", "invalid args `percent` for command `set_zoom`: the arguments are not valid JSON"},
      {"set_zoom", R"({"percent":1e400})", "",
       "invalid args `percent` for command `set_zoom`: the arguments are not valid JSON"},
      {"set_dock_badge", R"({"count":nul})", "",
       "invalid args `count` for command `set_dock_badge`: the arguments are not valid JSON"},
      {"set_dock_badge_label", R"({"label":"a\q"})", "",
       "invalid args `label` for command `set_dock_badge_label`: the arguments are not valid JSON"},
      {"set_dock_badge", R"({"count":-0})", "set_dock_badge:0", ""},
      {"set_dock_badge", R"({"count":-9223372036854775809})", "",
       "invalid args `count` for command `set_dock_badge`: invalid value: integer `-9223372036854775809`, expected "
       "i64"},
      {"set_dock_badge", R"({"count":1,"count":2})", "",
       "invalid args `count` for command `set_dock_badge`: duplicate field `count`"},
      {"set_zoom", R"( {"a":{"percent":1},"b":[{"percent":2}],"percent":3} )", "set_zoom:dorv|3", ""},
      // action: required text, passed on as it came.
      {"webview_navigate", R"({"action":"Reload"})", "webview_navigate:dorv|Reload", ""},
      {"webview_navigate", R"({"action":""})", "webview_navigate:dorv|", ""},
      {"webview_navigate", "{}", "",
       "invalid args `action` for command `webview_navigate`: missing required key `action`"},
      {"webview_navigate", R"({"action":{"go":"back"}})", "",
       "invalid args `action` for command `webview_navigate`: invalid type: map, expected a string"},
      // params: the records, with the reader's text inside the argument error.
      {"send_notification", R"({"params":{"title":" T ","body":"","icon":"","extra":1}})", "send_notification: T ||",
       ""},
      {"send_notification", R"({"params":["t","b","i"]})", "send_notification:t|b|i", ""},
      // A NUL of the page's text reaches the body with the rest of it.
      {"send_notification", R"({"params":{"title":"a\u0000b","body":"c\u0000d","icon":""}})",
       std::string("send_notification:a\0b|c\0d|", 26), ""},
      {"download_file", R"({"params":{"url":"u","filename":"x\u0000.exe","language":null}})",
       std::string("download_file:dorv|app|u|x\0.exe|none|https://site.example/frame", 63), ""},
      {"send_notification", R"({"params":{"title":"t"}})", "",
       "invalid args `params` for command `send_notification`: missing field `body`"},
      {"send_notification", R"({"params":"t"})", "",
       R"(invalid args `params` for command `send_notification`: invalid type: string "t", expected struct NotificationParams)"},
      {"send_notification", R"({"title":"t","body":"b","icon":"i"})", "",
       "invalid args `params` for command `send_notification`: missing required key `params`"},
      {"download_file", R"({"params":{"url":"u","filename":"f","language":"de"}})",
       "download_file:dorv|app|u|f|de|https://site.example/frame", ""},
      {"download_file", R"({"params":{"url":"u","filename":"f","language":null}})",
       "download_file:dorv|app|u|f|none|https://site.example/frame", ""},
      {"download_file", R"({"params":["u","f",null]})", "download_file:dorv|app|u|f|none|https://site.example/frame",
       ""},
      {"download_file", R"({"params":["u","f"]})", "",
       "invalid args `params` for command `download_file`: invalid length 2, expected struct DownloadFileParams "
       "with 3 elements"},
      {"download_file", R"({"params":{"url":"u"}})", "",
       "invalid args `params` for command `download_file`: missing field `filename`"},
      {"download_file", R"({"params":{"url":"u","filename":3}})", "",
       "invalid args `params` for command `download_file`: invalid type: integer `3`, expected a string"},
      {"download_file", R"({"params":["u","f",null,4]})", "",
       "invalid args `params` for command `download_file`: invalid length 4, expected fewer elements in array"},
      {"download_file", R"({"params":{"url":"u","url":"v","filename":"f"}})", "",
       "invalid args `params` for command `download_file`: duplicate field `url`"},
      {"send_notification", R"({"params":null})", "",
       "invalid args `params` for command `send_notification`: invalid type: null, expected struct NotificationParams"},
      // mode: required text, read by the task.
      {"update_theme_mode", R"({"mode":"system"})", "update_theme_mode:system", ""},
      {"update_theme_mode", "{}", "",
       "invalid args `mode` for command `update_theme_mode`: missing required key `mode`"},
      {"update_theme_mode", R"({"mode":false})", "",
       "invalid args `mode` for command `update_theme_mode`: invalid type: boolean `false`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    ran.clear();
    answers.clear();
    EXPECT_TRUE(run(c.command, c.args));
    EXPECT_EQ(ran, c.ran.empty() ? Texts{} : Texts{c.ran});
    EXPECT_EQ(answer(), c.error.empty() ? null_answer() : argument_error_answer(c.error));
  }
}

TEST_F(RecordingTest, ArgumentsNestedPastTheReadersLimitAreRefused) {
  // The 200 nested arrays sit under "x", a key set_zoom does not use, while percent itself is
  // fine. The call is still refused because the whole text is parsed before percent is taken from
  // it. The second call, with 60 arrays, has to pass, so the limit lies somewhere between the two
  // depths.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  EXPECT_TRUE(run("set_zoom", R"({"percent":100,"x":)" + deep + "}"));
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(answer(), argument_error_answer("invalid args `percent` for command `set_zoom`: recursion limit exceeded"));

  answers.clear();
  EXPECT_TRUE(run("set_zoom", R"({"percent":100,"x":)" + std::string(60, '[') + std::string(60, ']') + "}"));
  EXPECT_EQ(answer(), null_answer());
}

TEST_F(RecordingTest, WithoutACallingWindowEveryCommandFailsAtItsFirstInjectedArgument) {
  for (const std::string name : kNames) {
    SCOPED_TRACE(name);
    answers.clear();
    // With valid page arguments and no window, the failure can only come from an injected
    // argument. The call is still handled and answered.
    EXPECT_TRUE(run(name, valid_args(name), nullptr));
    // These three bodies take the calling window as their first parameter and the others the app.
    // Injected arguments are resolved in that order, so the key in the error depends on which
    // comes first.
    const bool window_first = name == "download_file" || name == "set_zoom" || name == "webview_navigate";
    const std::string key = window_first ? "window" : "app";
    const Answer got = answer();
    EXPECT_EQ(got.kind, ErrorKind::InvalidInput);
    // rfind with position 0 tests for a prefix only, so the reason after the colon may change
    // without breaking this test.
    EXPECT_EQ(got.text.rfind("error: invalid args `" + key + "` for command `" + name + "`: ", 0), 0u) << got.text;
  }
  EXPECT_TRUE(ran.empty());
}

TEST_F(RecordingTest, ABodysFailureAnswersWithItsText) {
  failure = "Main window not found";
  for (const std::string name : {"send_notification", "increment_dock_badge", "set_dock_badge", "set_dock_badge_label",
                                 "clear_dock_badge", "set_zoom", "webview_navigate"}) {
    SCOPED_TRACE(name);
    answers.clear();
    EXPECT_TRUE(run(name, valid_args(name)));
    EXPECT_EQ(answer(), error_answer("Main window not found"));
  }
}

TEST_F(RecordingTest, TaskCommandsAreSpawnedAndAnswerFromTheirTask) {
  auto& runtime = app->runtime_fake();
  // update_theme_mode: arguments read and body run in the task.
  EXPECT_TRUE(call("update_theme_mode", R"({"mode":"dark"})", bodies, main));
  // Uses call and not run, so the spawned task waits and the moment before it runs can be checked:
  // no body entry, no answer, one pending task.
  EXPECT_TRUE(ran.empty());
  EXPECT_TRUE(answers.empty());
  EXPECT_EQ(runtime.pending(), 1u);
  EXPECT_TRUE(call("update_theme_mode", "{}", bodies, main));
  EXPECT_TRUE(answers.empty()) << "a missing argument is found by the task";
  runtime.run_all();
  EXPECT_EQ(ran, Texts{"update_theme_mode:dark"});
  // The tasks answer in the order they were spawned, the valid call first and the one without a
  // mode second. The assertion also guards the two index reads below.
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], null_answer());
  EXPECT_EQ(answers[1].kind, ErrorKind::InvalidInput);

  // download_file: answered when the download reports its outcome.
  ran.clear();
  answers.clear();
  EXPECT_TRUE(call("download_file", valid_args("download_file"), bodies, main));
  // The download body has not run yet either; reaching it takes the run_all below.
  EXPECT_TRUE(ran.empty());
  runtime.run_all();
  ASSERT_EQ(ran.size(), 1u);
  EXPECT_TRUE(answers.empty()) << "the download is still under way";
  // Calling an empty std::function would throw, so the callback has to be there before it is used.
  ASSERT_TRUE(pending_download);
  // The failure handed to the callback becomes the answer's text unchanged, with no prefix added
  // by the dispatcher.
  std::exchange(pending_download, nullptr)(fail("Download failed: HTTP 404"));
  EXPECT_EQ(answer(), error_answer("Download failed: HTTP 404"));
}

TEST_F(RecordingTest, InlineCommandsAnswerBeforeTheDispatcherReturns) {
  for (const std::string name : {"send_notification", "increment_dock_badge", "set_dock_badge", "set_dock_badge_label",
                                 "clear_dock_badge", "set_zoom", "webview_navigate"}) {
    SCOPED_TRACE(name);
    answers.clear();
    EXPECT_TRUE(call(name, valid_args(name), bodies, main));
    EXPECT_EQ(answer(), null_answer());
  }
  EXPECT_EQ(app->runtime_fake().pending(), 0u);
}

TEST_F(RecordingTest, AnExtraWindowIsTheInjectedWindow) {
  auto extra = add_window("dorv-1");
  EXPECT_TRUE(run("set_zoom", R"({"percent":90})", extra));
  EXPECT_TRUE(run("webview_navigate", R"({"action":"forward"})", extra));
  // The labels in the log show that the body gets the window that made the call and not the main
  // one.
  EXPECT_EQ(ran, (Texts{"set_zoom:dorv-1|90", "webview_navigate:dorv-1|forward"}));
}

// The product's bodies behind the dispatcher.
using ProductTest = InvokeTest;

TEST_F(ProductTest, ARefusedCountLeavesTheCounterAndTheBadgeAlone) {
  badge_count.store(4);
  for (const std::string args : {R"({"count":"5"})", R"({"count":3.5})"}) {
    answers.clear();
    EXPECT_TRUE(call("set_dock_badge", args));
    // Only the kind is checked here; the exact texts belong to the argument table above.
    EXPECT_EQ(answer().kind, ErrorKind::InvalidInput);
  }
  // The arguments are refused before the product's body starts, so the counter keeps 4. A label
  // that is too long is different: its body runs and resets the counter before returning the
  // error.
  EXPECT_EQ(badge_count.load(), 4);
  EXPECT_TRUE(main->calls().empty());

  answers.clear();
  // The same command with a good count shows that the silence above came from the refusal and not
  // from a badge that cannot be reached.
  EXPECT_TRUE(call("set_dock_badge", R"({"count":7})"));
  EXPECT_EQ(answer(), null_answer());
  EXPECT_EQ(main->badge(), 7);
}

TEST_F(ProductTest, ADownloadWhoseParamsAreRefusedShowsNoMessageInThePage) {
  EXPECT_TRUE(call("download_file", R"({"params":{"url":"https://a.example/f.zip"}})"));
  app->runtime_fake().run_all();
  EXPECT_EQ(answer(),
            argument_error_answer("invalid args `params` for command `download_file`: missing field `filename`"));
  EXPECT_TRUE(main->evaluated_scripts().empty());
  EXPECT_TRUE(main->cookie_queries().empty());
}

TEST_F(ProductTest, ThemeAndZoomReachTheWindows) {
  auto extra = add_window("dorv-2");
  EXPECT_TRUE(call("update_theme_mode", R"({"mode":"dark"})"));
  EXPECT_TRUE(call("set_zoom", R"({"percent":250})"));
  app->runtime_fake().run_all();
  // Zoom answers at once and the theme from its task, so the zoom answer comes first although it
  // was called second. Both are null, so the checks do not depend on that order.
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], null_answer());
  EXPECT_EQ(answers[1], null_answer());
  EXPECT_EQ(main->theme(), shell::Theme::Dark);
  // The theme goes to the extra window as well, although the call came from the main one.
  EXPECT_EQ(extra->theme(), shell::Theme::Dark);
  // 250 percent would be a factor of 2.5, but the window is given 2.0, so the body caps the zoom
  // after the dispatcher has passed the number through unchanged.
  EXPECT_EQ(main->zoom(), 2.0);
}

}  // namespace
}  // namespace dorv::invoke_tests
