// Shared set-up of the command tests: an in-memory application with its main
// window, page calls made through the dispatcher, and their answers.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/invoke/badge.h"
#include "app/invoke/dispatch.h"
#include "test_startup_fixture.h"

namespace dorv::invoke_tests {

using startup_tests::AppTest;
using testing::FakeWindow;
using testing::FakeWindowHandle;
using Texts = std::vector<std::string>;

// How a page call was answered: "null" (or another JSON text) on success,
// "error: " and the text on failure.
struct Answer {
  std::string text;
  ErrorKind kind = ErrorKind::Other;
  bool operator==(const Answer&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Answer& answer) { return out << answer.text; }

class InvokeTest : public AppTest {
 protected:
  void SetUp() override {
    badge_count.store(0);
    main = add_window("dorv");
  }

  // One page call from `webview` (the main window unless given), through the
  // dispatcher with `bodies`.
  bool call(const std::string& command, const std::string& args_json, const CommandBodies& bodies,
            shell::WindowHandle webview) {
    shell::InvokeRequest request{command, args_json, std::move(webview), "https://site.example/frame", true};
    return invoke_handler(
        Invoke{std::move(request),
               [this](Result<std::string> result) {
                 answers.push_back(result ? Answer{*result}
                                          : Answer{"error: " + result.error().message, result.error().kind});
               }},
        bodies);
  }
  bool call(const std::string& command, const std::string& args_json = "{}") {
    return call(command, args_json, CommandBodies{}, main);
  }

  // The only answer given so far; fails the test when there is not exactly one.
  Answer answer() const {
    EXPECT_EQ(answers.size(), 1u);
    return answers.empty() ? Answer{"(no answer)"} : answers.back();
  }

  FakeWindowHandle main;
  std::vector<Answer> answers;
};

inline Answer null_answer() { return Answer{"null"}; }
inline Answer error_answer(const std::string& text, ErrorKind kind = ErrorKind::Other) {
  return Answer{"error: " + text, kind};
}
inline Answer argument_error_answer(const std::string& text) { return error_answer(text, ErrorKind::InvalidInput); }

}  // namespace dorv::invoke_tests
