#include "app/config/config.h"

#include <gtest/gtest.h>

#include "support/source_files.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <limits>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dorv {

// Readable failure output for the records.
void PrintTo(const WindowConfig& window, std::ostream* os) {
  // Writing can fail on text that is not valid UTF-8, so the result is tested before use. A
  // failure message then still prints something when the window under test is itself unwritable.
  const auto text = window_config_to_json(window);
  *os << (text ? *text : std::string("<window with invalid UTF-8>"));
}

// Googletest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of the record and not in the unnamed one below. The flags print as 0 or 1 with nothing between
// them: a tray set only for Linux shows as {010}.
void PrintTo(const DorvConfig& config, std::ostream* os) {
  *os << "DorvConfig{windows: [";
  // Calls the window overload directly, so each entry appears as the JSON the writer gives for it,
  // or as the fallback text.
  for (const auto& window : config.windows) {
    PrintTo(window, os);
    *os << ' ';
  }
  *os << "], user_agent: {" << config.user_agent.macos << " | " << config.user_agent.linux << " | "
      << config.user_agent.windows << "}, system_tray: {" << config.system_tray.macos << config.system_tray.linux
      << config.system_tray.windows << "}, system_tray_path: " << config.system_tray_path
      << ", proxy_url: " << config.proxy_url << ", download_dir: " << config.download_dir
      << ", flags: " << config.basic_auth << config.multi_instance << config.multi_window << "}";
}

namespace {

using dorv::testing::read_source_file;

// Tests depend on the layout of this text as well as its values: the "inject" member has to come
// last with two spaces of indent, and the text has to end with a line break.
std::string shipped_text() { return read_source_file("resources/dorv.json"); }

// The shipped window entry, field by field.
WindowConfig shipped_window() {
  // Values that match the defaults are set here as well, so the comparison with the shipped entry
  // does not lean on what WindowConfig starts with.
  WindowConfig w;
  w.url = "https://games.example.com/game/wembrick";
  w.hide_title_bar = false;
  w.hide_window_decorations = false;
  w.fullscreen = false;
  w.maximize = false;
  w.width = 1200;
  w.height = 780;
  w.resizable = true;
  w.url_type = "web";
  w.always_on_top = false;
  w.dark_mode = false;
  w.disabled_web_shortcuts = false;
  w.activation_shortcut = "";
  w.hide_on_close = false;
  w.incognito = false;
  w.title = "Wembrick-发行bySolvane";
  w.enable_wasm = false;
  w.enable_drag_drop = false;
  w.new_window = false;
  w.start_to_tray = false;
  w.force_internal_navigation = false;
  w.internal_url_regex = "";
  w.enable_find = false;
  w.zoom = 100;
  w.min_width = 0;
  w.min_height = 0;
  w.ignore_certificate_errors = false;
  return w;
}

// ---- text builders ----

using Members = std::vector<std::pair<std::string, std::string>>;

// Joins members into a JSON object without whitespace, in list order and with duplicates kept.
// Values are pasted in as raw JSON, so a string value must bring its own quotes; keys get quotes
// but no escaping. The list {"a","1"},{"b","2"} gives {"a":1,"b":2}, and an empty list gives {}.
std::string object(const Members& members) {
  std::string out = "{";
  for (std::size_t i = 0; i < members.size(); ++i) {
    // The comma goes before each member except the first, which leaves no trailing comma for the
    // reader to reject.
    if (i > 0) out += ",";
    out += "\"" + members[i].first + "\":" + members[i].second;
  }
  return out + "}";
}

// Counterpart of `object` for the array form: elements are raw JSON and their position alone
// decides which field they fill.
std::string array(const std::vector<std::string>& elements) {
  std::string out = "[";
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) out += ",";
    out += elements[i];
  }
  return out + "]";
}

// `members` with `key` set to `value` (appended when not there yet), or
// removed when `value` is empty.
Members with(Members members, const std::string& key, std::optional<std::string> value) {
  // The list came in by value, so the caller's copy stays as it was. Only the first match is
  // changed, and a replaced member keeps its place in the text.
  for (auto it = members.begin(); it != members.end(); ++it) {
    if (it->first != key) continue;
    if (value) {
      it->second = *value;
    } else {
      // Erasing invalidates `it`, so the loop must not go on after this; the return below ends it.
      members.erase(it);
    }
    return members;
  }
  // Reached when the key was not found. A new value goes at the end; asking to remove an absent
  // key changes nothing.
  if (value) members.emplace_back(key, *value);
  return members;
}

// Applies `with` once per key. Names that are not in the list are passed over, so a caller may
// list optional fields too.
Members without(Members members, const std::vector<std::string>& keys) {
  for (const auto& key : keys) members = with(std::move(members), key, std::nullopt);
  return members;
}

// The entry that `kRequiredWindow` and `kWindowElements` describe.
WindowConfig base_window() {
  // Only what differs from a default WindowConfig is set. The remaining fields, such as a zoom of
  // 100 and an absent title, come from the struct itself, so tests that pin the defaults compare
  // against literals in addition to this record.
  WindowConfig w;
  w.url = "https://a.test/";
  w.width = 1200;
  w.height = 780;
  w.url_type = "web";
  return w;
}

// The seventeen required members of a window entry, in declaration order.
const Members kRequiredWindow = {
    {"url", R"("https://a.test/")"},
    {"hide_title_bar", "false"},
    {"fullscreen", "false"},
    {"maximize", "false"},
    {"width", "1200"},
    {"height", "780"},
    {"resizable", "false"},
    {"url_type", R"("web")"},
    {"always_on_top", "false"},
    {"dark_mode", "false"},
    {"disabled_web_shortcuts", "false"},
    {"activation_shortcut", R"("")"},
    {"hide_on_close", "false"},
    {"incognito", "false"},
    {"enable_wasm", "false"},
    {"enable_drag_drop", "false"},
    {"start_to_tray", "false"},
};

// The array form of `base_window()`: all 27 fields in declaration order.
const std::vector<std::string> kWindowElements = {R"("https://a.test/")",
                                                  "false",
                                                  "false",
                                                  "false",
                                                  "false",
                                                  "1200",
                                                  "780",
                                                  "false",
                                                  R"("web")",
                                                  "false",
                                                  "false",
                                                  "false",
                                                  R"("")",
                                                  "false",
                                                  "false",
                                                  "null",
                                                  "false",
                                                  "false",
                                                  "false",
                                                  "false",
                                                  "false",
                                                  R"("")",
                                                  "false",
                                                  "100",
                                                  "0",
                                                  "0",
                                                  "false"};

// Gives the array form cut short after `count` elements. The count must not exceed the 27 elements
// available, since the end iterator is not checked. The cast keeps the iterator arithmetic signed.
std::vector<std::string> first_elements(std::size_t count) {
  return std::vector<std::string>(kWindowElements.begin(), kWindowElements.begin() + static_cast<long>(count));
}

// Every field of a window entry that is a flag, with its position in the
// array form.
struct FlagField {
  // Spelling of the key in the object form.
  const char* key;
  // Counts from zero and must match the element's place in `kWindowElements`.
  std::size_t index;
  // A pointer to member lets one loop set any flag through `window.*flag.member`, in place of a
  // test per field.
  bool WindowConfig::*member;
};
// The gaps in the positions are the ten fields that are not flags: 0, 5, 6, 8, 12, 15, 21, 23, 24
// and 25. A new field in the middle of the struct shifts every later position here and in
// `kWindowElements`.
const std::vector<FlagField> kWindowFlags = {
    {"hide_title_bar", 1, &WindowConfig::hide_title_bar},
    {"hide_window_decorations", 2, &WindowConfig::hide_window_decorations},
    {"fullscreen", 3, &WindowConfig::fullscreen},
    {"maximize", 4, &WindowConfig::maximize},
    {"resizable", 7, &WindowConfig::resizable},
    {"always_on_top", 9, &WindowConfig::always_on_top},
    {"dark_mode", 10, &WindowConfig::dark_mode},
    {"disabled_web_shortcuts", 11, &WindowConfig::disabled_web_shortcuts},
    {"hide_on_close", 13, &WindowConfig::hide_on_close},
    {"incognito", 14, &WindowConfig::incognito},
    {"enable_wasm", 16, &WindowConfig::enable_wasm},
    {"enable_drag_drop", 17, &WindowConfig::enable_drag_drop},
    {"new_window", 18, &WindowConfig::new_window},
    {"start_to_tray", 19, &WindowConfig::start_to_tray},
    {"force_internal_navigation", 20, &WindowConfig::force_internal_navigation},
    {"enable_find", 22, &WindowConfig::enable_find},
    {"ignore_certificate_errors", 26, &WindowConfig::ignore_certificate_errors},
};

// An entry whose texts and numbers all differ from each other.
WindowConfig distinct_window() {
  // Different values make a swap of two fields of the same type visible, for example width with
  // min_width. The halves in 1024.5 and 240.5 are exact in binary, so they can be compared with
  // plain equality.
  WindowConfig w = base_window();
  w.url = "https://x.test/p?q=1";
  w.width = 1024.5;
  w.height = 600;
  w.url_type = "local";
  w.activation_shortcut = "CmdOrCtrl+Shift+K";
  w.title = "T";
  w.internal_url_regex = "^https://x\\.test/";
  w.zoom = 125;
  w.min_width = 320;
  w.min_height = 240.5;
  return w;
}
// The same ten values as raw JSON, out of declaration order. The regular expression has its
// backslash doubled because JSON decodes \\. to \. before the value reaches the field.
const Members kDistinctWindowShuffled = {
    {"min_height", "240.5"},
    {"zoom", "125"},
    {"internal_url_regex", R"("^https://x\\.test/")"},
    {"title", R"("T")"},
    {"activation_shortcut", R"("CmdOrCtrl+Shift+K")"},
    {"url_type", R"("local")"},
    {"height", "600"},
    {"width", "1024.5"},
    {"url", R"("https://x.test/p?q=1")"},
    {"min_width", "320"},
};

// The five members without a default, in declaration order. One test picks them by index, so the
// order matters. The list uses `kRequiredWindow` during static initialisation and therefore has to
// stand below it in the file.
const Members kRequiredDorv = {
    {"windows", "[" + object(kRequiredWindow) + "]"},
    {"user_agent", R"({"macos":"m","linux":"l","windows":"w"})"},
    {"system_tray", R"({"macos":false,"linux":true,"windows":false})"},
    {"system_tray_path", R"("tray.ico")"},
    {"proxy_url", R"("")"},
};

// The struct that `kRequiredDorv` reads as. Per-platform values are listed as macos, linux,
// windows, so the tray flag is set for Linux alone. The proxy and the defaulted fields keep their
// initial values.
DorvConfig base_dorv() {
  DorvConfig c;
  c.windows = {base_window()};
  c.user_agent = {"m", "l", "w"};
  c.system_tray = {false, true, false};
  c.system_tray_path = "tray.ico";
  return c;
}

// ---- error checks ----

enum class Record { Dorv, Window, Texts, Flags };

// Turns a result into an optional error, which drops the value type and lets one table cover
// readers that return different records.
template <class T>
std::optional<ConfigError> error_of(const ConfigResult<T>& result) {
  // The error is fetched only after success is ruled out.
  if (result) return std::nullopt;
  return result.error();
}

// Picks the reader for the record and keeps just its error, so a table row needs only data to say
// what it reads.
std::optional<ConfigError> error_of(Record record, std::string_view text) {
  switch (record) {
    case Record::Dorv: return error_of(dorv_config_from_json(text));
    case Record::Window: return error_of(window_config_from_json(text));
    case Record::Texts: return error_of(platform_specific_text_from_json(text));
    case Record::Flags: return error_of(platform_specific_flag_from_json(text));
  }
  // Each enumerator returns above. This line serves a value outside the enum, which would then
  // count as "no error" and fail the table check.
  return std::nullopt;
}

// One row of an error table. The text is a std::string and not a C string, so it can hold NUL
// bytes and very long input.
struct ErrorCase {
  const char* name;
  Record record;
  std::string text;
  // Compared for exact equality, so the wording, backquotes included, is part of what is tested.
  std::string message;
  std::size_t line = 0;  // 0: the position is not checked
  // Counted in bytes from 1, and looked at only when `line` is not zero.
  std::size_t column = 0;
};

// Runs a table row by row, with the row's name in the trace, since all rows share the same check
// lines.
void expect_errors(const std::vector<ErrorCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto error = error_of(c.record, c.text);
    // A row that reads without error has no message to compare. The assertion leaves this
    // function, so later rows of the table do not run, but the calling test goes on.
    ASSERT_TRUE(error.has_value()) << "read without error: " << c.text;
    EXPECT_EQ(error->message, c.message);
    // Many rows leave the position out because they build long texts where only the message is of
    // interest.
    if (c.line != 0) {
      EXPECT_EQ(error->line, c.line) << error->to_string();
      EXPECT_EQ(error->column, c.column) << error->to_string();
    }
  }
}

// Uses EXPECT, since googletest's ASSERT macros need a function returning void. A failed read is
// reported with its error and the text, and the caller gets a default window to go on comparing
// with.
WindowConfig read_window_ok(const std::string& text) {
  const auto result = window_config_from_json(text);
  EXPECT_TRUE(result.ok()) << (result ? "" : result.error().to_string()) << "\n" << text;
  return result ? *result : WindowConfig{};
}

// Same contract as `read_window_ok` for the root record: a failure is recorded here and a default
// config comes back, so callers can chain field access on the result.
DorvConfig read_dorv_ok(const std::string& text) {
  const auto result = dorv_config_from_json(text);
  EXPECT_TRUE(result.ok()) << (result ? "" : result.error().to_string()) << "\n" << text;
  return result ? *result : DorvConfig{};
}

// Writes a window that is expected to be writable. On failure the test is marked failed and an
// empty string is returned, which no expected text equals.
std::string written(const WindowConfig& window) {
  const auto text = window_config_to_json(window);
  EXPECT_TRUE(text.ok());
  return text ? *text : std::string();
}

// ---- the shipped text ----

TEST(ConfigShipped, ReadsWithTheShippedValues) {
  const std::string text = shipped_text();
  // Stops early on an empty text, where each later comparison would fail for the same reason.
  ASSERT_FALSE(text.empty());
  const DorvConfig config = read_dorv_ok(text);

  // Must hold before windows[0] is touched, hence ASSERT and not EXPECT.
  ASSERT_EQ(config.windows.size(), 1u);
  EXPECT_EQ(config.windows[0], shipped_window());

  EXPECT_EQ(config.user_agent.macos,
            "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
            "Version/26.0 Safari/605.1.15");
  EXPECT_EQ(config.user_agent.linux,
            "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/147.0.0.0 Safari/537.36");
  EXPECT_EQ(config.user_agent.windows,
            "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/147.0.0.0 "
            "Safari/537.36");
  // The outer parentheses are needed: the preprocessor does not treat braces as grouping and would
  // split the macro argument at the commas.
  EXPECT_EQ(config.system_tray, (PlatformSpecific<bool>{false, true, false}));
  EXPECT_EQ(config.system_tray_path, "png/Wembrick_256.ico");
  EXPECT_EQ(config.proxy_url, "");
  EXPECT_EQ(config.download_dir, "");
  EXPECT_FALSE(config.basic_auth);
  EXPECT_FALSE(config.multi_instance);
  EXPECT_FALSE(config.multi_window);

  // This build reads the Linux members.
  EXPECT_TRUE(for_this_platform(config.system_tray));
  // Comparing addresses shows that the function returns a reference to the member itself; equal
  // text alone would also be met by a copy.
  EXPECT_EQ(&for_this_platform(config.user_agent), &config.user_agent.linux);
}

TEST(ConfigShipped, InjectListIsSkipped) {
  const std::string text = shipped_text();
  // Finds the comma in front of the last member, so that cutting there leaves an object that lacks
  // only its closing brace.
  const auto at = text.find(",\n  \"inject\"");
  // Without this check a missing match would give npos, and substr would return the whole text
  // unchanged.
  ASSERT_NE(at, std::string::npos);
  const std::string without_inject = text.substr(0, at) + "\n}\n";
  EXPECT_EQ(read_dorv_ok(without_inject), read_dorv_ok(text));

  // Whatever the skipped value holds, as long as it is well-formed.
  const std::string other_inject =
      text.substr(0, at) + R"(, "inject": {"windows": 5, "url": [null, {"x": [1.5e3, -2, "\u00e9"]}]}})";
  // The replacement value uses the names of real fields, "windows" and "url", with values of the
  // wrong kind. An equal result shows that nothing inside a skipped value is matched against the
  // record.
  EXPECT_EQ(read_dorv_ok(other_inject), read_dorv_ok(text));
}

TEST(ConfigShipped, OnlyWhitespaceMayStandAroundTheValue) {
  const std::string text = shipped_text();
  const DorvConfig shipped = read_dorv_ok(text);
  // Space, tab, carriage return and line feed are the four whitespace characters of JSON, and all
  // of them appear on both sides here.
  EXPECT_EQ(read_dorv_ok(" \t\r\n" + text + " \t\r\n\n"), shipped);

  std::size_t lines = 1;
  for (char c : text) lines += c == '\n';
  // If the text did not end with a break, appended bytes would not start at column 1 and the
  // positions below would be wrong.
  ASSERT_EQ(text.back(), '\n');
  // Each addition is reported at its first byte that is not whitespace, so the second value after
  // two spaces is at column 3. The NUL is added as a std::string of length one because a literal
  // would end before it. A byte-order mark is not skipped either and fails at the very start.
  expect_errors({
      {"a letter", Record::Dorv, text + "x", "trailing characters", lines, 1},
      {"a second value", Record::Dorv, text + "  {}", "trailing characters", lines, 3},
      {"a comma", Record::Dorv, text + ",", "trailing characters", lines, 1},
      {"a form feed", Record::Dorv, text + "\f", "trailing characters", lines, 1},
      {"a NUL byte", Record::Dorv, text + std::string(1, '\0'), "trailing characters", lines, 1},
      {"a byte-order mark before", Record::Dorv, "\xEF\xBB\xBF" + text, "expected value", 1, 1},
  });
}

// ---- object form ----

TEST(ConfigDorvObject, RequiredFieldsMustBeMet) {
  // Drops one required member at a time, so the message has to name exactly that one.
  for (const auto& [key, value] : kRequiredDorv) {
    SCOPED_TRACE(key);
    const auto error = error_of(Record::Dorv, object(with(kRequiredDorv, key, std::nullopt)));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message, "missing field `" + key + "`");
  }
  // Of several missing fields the first in declaration order is named,
  // whatever the order of the text.
  const Members reordered = {kRequiredDorv[4], kRequiredDorv[3], kRequiredDorv[0]};
  // The text gives proxy, tray path and windows. Both user_agent and system_tray are missing, and
  // user_agent is declared first.
  const auto error = error_of(Record::Dorv, object(reordered));
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->message, "missing field `user_agent`");
}

TEST(ConfigDorvObject, DefaultedFieldsTakeTheirDefaultsAndReadWhenGiven) {
  const DorvConfig defaults = read_dorv_ok(object(kRequiredDorv));
  EXPECT_EQ(defaults, base_dorv());
  // Literal checks pin the defaults themselves. The comparison above could not notice a changed
  // default, because both sides would take it from the struct.
  EXPECT_EQ(defaults.download_dir, "");
  EXPECT_FALSE(defaults.basic_auth);
  EXPECT_FALSE(defaults.multi_instance);
  EXPECT_FALSE(defaults.multi_window);

  // The four defaulted members are appended behind the required ones, since none of them is in the
  // list yet.
  Members all = kRequiredDorv;
  all = with(all, "download_dir", R"("/tmp/dl")");
  all = with(all, "basic_auth", "true");
  all = with(all, "multi_instance", "true");
  all = with(all, "multi_window", "true");
  DorvConfig expected = base_dorv();
  expected.download_dir = "/tmp/dl";
  expected.basic_auth = expected.multi_instance = expected.multi_window = true;
  EXPECT_EQ(read_dorv_ok(object(all)), expected);

  // Each flag lands in its own field.
  const DorvConfig only_multi_window = read_dorv_ok(object(with(kRequiredDorv, "multi_window", "true")));
  // With all three flags true, a value stored in the wrong field would not show. Setting one of
  // them alone does show it.
  EXPECT_FALSE(only_multi_window.basic_auth);
  EXPECT_FALSE(only_multi_window.multi_instance);
  EXPECT_TRUE(only_multi_window.multi_window);
}

TEST(ConfigDorvObject, WindowsList) {
  // An empty list is a valid value for a required field: the key must be there, the entries need
  // not be.
  EXPECT_TRUE(read_dorv_ok(object(with(kRequiredDorv, "windows", "[]"))).windows.empty());
  EXPECT_TRUE(read_dorv_ok(object(with(kRequiredDorv, "windows", " [ \n ] "))).windows.empty());

  // Entries in either form; all are read.
  const std::string two = "[" + object(kRequiredWindow) + "," + array(kWindowElements) + "]";
  const DorvConfig config = read_dorv_ok(object(with(kRequiredDorv, "windows", two)));
  // The object and the array form describe the same window, so both entries have to compare equal
  // to it.
  EXPECT_EQ(config.windows, (std::vector<WindowConfig>{base_window(), base_window()}));

  // A later entry is ignored by start-up but must still be valid.
  const std::string second_bad = "[" + object(kRequiredWindow) + "," + object(with(kRequiredWindow, "url", "1")) + "]";
  // The first entry is complete and correct, so the error can only come from the second one, whose
  // url is the number 1.
  const auto error = error_of(Record::Dorv, object(with(kRequiredDorv, "windows", second_bad)));
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->message, "invalid type: integer `1`, expected a string");
}

TEST(ConfigWindowObject, RequiredFieldsMustBeMet) {
  // Covers the seventeen members one by one. Each text is otherwise complete, which leaves a
  // single possible missing field.
  for (const auto& [key, value] : kRequiredWindow) {
    SCOPED_TRACE(key);
    const auto error = error_of(Record::Window, object(with(kRequiredWindow, key, std::nullopt)));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message, "missing field `" + key + "`");
  }
  // The title is not in the list, so removing it has no effect; it stands for an optional field
  // that must not be named in place of url.
  const auto error = error_of(Record::Window, object(without(kRequiredWindow, {"url", "title"})));
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->message, "missing field `url`");
}

TEST(ConfigWindowObject, DefaultedFieldsTakeTheirDefaults) {
  const WindowConfig window = read_window_ok(object(kRequiredWindow));
  EXPECT_EQ(window, base_window());
  // The checks from here on use literals, because `base_window` takes these fields from the
  // struct's own defaults and would follow any change to them.
  EXPECT_EQ(window.zoom, 100u);
  EXPECT_EQ(window.min_width, 0.0);
  EXPECT_EQ(window.min_height, 0.0);
  EXPECT_EQ(window.internal_url_regex, "");
  // An absent title is distinct from an empty one; the test of the title below keeps the two
  // apart.
  EXPECT_EQ(window.title, std::nullopt);
  EXPECT_FALSE(window.hide_window_decorations);
  EXPECT_FALSE(window.new_window);
  EXPECT_FALSE(window.force_internal_navigation);
  EXPECT_FALSE(window.enable_find);
  EXPECT_FALSE(window.ignore_certificate_errors);
}

TEST(ConfigWindowObject, EveryValueLandsInItsOwnField) {
  Members members = kRequiredWindow;
  // Five of the ten keys, url among them, are replaced where they stand; the other five, such as
  // zoom and title, are not in the required list and get appended.
  for (const auto& [key, value] : kDistinctWindowShuffled) members = with(members, key, value);
  // Key order in the text does not matter.
  std::reverse(members.begin(), members.end());
  EXPECT_EQ(read_window_ok(object(members)), distinct_window());

  // One flag is true per round. If a key filled another flag, the result would differ from
  // `expected` in two places. Flags that have a default are appended by `with`, the required ones
  // are replaced.
  for (const auto& flag : kWindowFlags) {
    SCOPED_TRACE(flag.key);
    WindowConfig expected = base_window();
    expected.*flag.member = true;
    EXPECT_EQ(read_window_ok(object(with(kRequiredWindow, flag.key, "true"))), expected);
  }
}

TEST(ConfigWindowObject, Title) {
  // Three inputs, two outcomes: a missing key and null both give no title, while "" gives a title
  // that is present and empty.
  EXPECT_EQ(read_window_ok(object(kRequiredWindow)).title, std::nullopt);
  EXPECT_EQ(read_window_ok(object(with(kRequiredWindow, "title", "null"))).title, std::nullopt);
  EXPECT_EQ(read_window_ok(object(with(kRequiredWindow, "title", R"("")"))).title, std::optional<std::string>(""));
  EXPECT_EQ(read_window_ok(object(with(kRequiredWindow, "title", R"("Wembrick-发行bySolvane")"))).title,
            std::optional<std::string>("Wembrick-发行bySolvane"));
  // The expected kind is named as a string even though null is accepted too. The text nil starts
  // like null, so it fails as a misspelt word and not as an unknown value.
  expect_errors({
      {"a number", Record::Window, object(with(kRequiredWindow, "title", "5")),
       "invalid type: integer `5`, expected a string"},
      {"a flag", Record::Window, object(with(kRequiredWindow, "title", "false")),
       "invalid type: boolean `false`, expected a string"},
      {"a list", Record::Window, object(with(kRequiredWindow, "title", R"(["T"])")),
       "invalid type: sequence, expected a string"},
      {"a broken null", Record::Window, object(with(kRequiredWindow, "title", "nil")), "expected ident"},
  });
}

TEST(ConfigPlatformObject, ReadsAllThreeMembers) {
  // The text lists the platforms in another order than the struct, so filling the members by
  // position would put the texts in the wrong places.
  const auto texts = platform_specific_text_from_json(R"({"windows": "w", "macos": "m", "linux": "l"})");
  ASSERT_TRUE(texts.ok()) << texts.error().to_string();
  EXPECT_EQ(*texts, (PlatformSpecific<std::string>{"m", "l", "w"}));
  // The flags are not all equal, and the key "x" is skipped as in the larger records.
  const auto flags = platform_specific_flag_from_json(R"({"linux": true, "macos": false, "windows": true, "x": 1})");
  ASSERT_TRUE(flags.ok()) << flags.error().to_string();
  EXPECT_EQ(*flags, (PlatformSpecific<bool>{false, true, true}));

  // None of the three members has a default. For {} the error is at column 2, the closing brace. A
  // key spelt "Linux" counts as unknown, so linux is still missing.
  expect_errors({
      {"empty", Record::Flags, "{}", "missing field `macos`", 1, 2},
      {"no linux", Record::Flags, R"({"windows": true, "macos": true})", "missing field `linux`"},
      {"no windows", Record::Texts, R"({"linux": "l", "macos": "m"})", "missing field `windows`"},
      {"case matters", Record::Texts, R"({"macos": "m", "Linux": "l", "windows": "w"})", "missing field `linux`"},
  });
}

// ---- duplicate and unknown keys ----

TEST(ConfigKeys, FieldMetTwiceFails) {
  // Later rows splice into this complete object, by cutting off its closing brace or the opening
  // brace of a sibling text.
  const std::string required = object(kRequiredWindow);
  // Several of these texts also lack required fields. The duplicate is reported instead, because
  // missing fields are only looked for at the end of the object. In the per-platform row the
  // second "macos" covers bytes 28 to 34, so the column is 34. The escaped key decodes to url
  // first and is compared afterwards.
  expect_errors({
      // The position is the end of the repeated key.
      {"url twice", Record::Window, "{\"url\": \"a\",\n \"url\": \"b\"}", "duplicate field `url`", 2, 6},
      {"url again after all fields", Record::Window, required.substr(0, required.size() - 1) + R"(,"url":"b"})",
       "duplicate field `url`"},
      {"a defaulted field twice", Record::Window,
       R"({"zoom":1,)" + object(with(kRequiredWindow, "zoom", "1")).substr(1), "duplicate field `zoom`"},
      {"title null, then a text", Record::Window, R"({"title": null, "title": "T"})", "duplicate field `title`"},
      {"the key spelt with an escape", Record::Window, R"({"url": "a", "\u0075rl": "b"})", "duplicate field `url`"},
      {"in the root record", Record::Dorv, R"({"proxy_url": "", "proxy_url": ""})", "duplicate field `proxy_url`"},
      {"in a per-platform value", Record::Flags, R"({"macos":true,"linux":true,"macos":false})",
       "duplicate field `macos`", 1, 34},
      // The duplicate fails before its value is looked at.
      {"before a malformed value", Record::Flags, R"({"macos":true,"macos":tru)", "duplicate field `macos`", 1, 21},
  });
}

TEST(ConfigKeys, UnknownKeysAreSkippedAndMayRepeat) {
  // Puts unknown keys before and after the known ones, repeats one of them with a value of another
  // shape, and adds an empty key. None of this may change the record.
  Members members = kRequiredWindow;
  members.insert(members.begin(), {"inject", R"(["/a.js"])"});
  // Holds each kind of JSON value once, so the skipping code has to step over all of them.
  members.emplace_back("inject", R"({"x": [1, 2.5, "s", null, true, false, {}, []]})");
  members.emplace_back("URL", "5");  // keys are compared case-sensitively
  members.emplace_back("", "null");
  EXPECT_EQ(read_window_ok(object(members)), base_window());

  // A key that differs from a field only by case names no field.
  const auto upper = error_of(Record::Window, object(with(without(kRequiredWindow, {"url"}), "URL", R"("x")")));
  ASSERT_TRUE(upper.has_value());
  EXPECT_EQ(upper->message, "missing field `url`");
}

// ---- array form ----

TEST(ConfigArrayForm, WindowEntryReadsInDeclarationOrder) {
  EXPECT_EQ(read_window_ok(array(kWindowElements)), base_window());

  // Overwrites the ten positions that are not flags with the values of `distinct_window`. A
  // shifted index either gives an error of kind or lands in a neighbour and breaks the comparison.
  std::vector<std::string> distinct = kWindowElements;
  distinct[0] = R"("https://x.test/p?q=1")";
  distinct[5] = "1024.5";
  distinct[6] = "600";
  distinct[8] = R"("local")";
  distinct[12] = R"("CmdOrCtrl+Shift+K")";
  distinct[15] = R"("T")";
  // The doubled backslash is JSON escaping; the field receives a single one.
  distinct[21] = R"("^https://x\\.test/")";
  distinct[23] = "125";
  distinct[24] = "320";
  distinct[25] = "240.5";
  EXPECT_EQ(read_window_ok(array(distinct)), distinct_window());

  // The same check as in the object form, with the position in place of the key. It also ties each
  // index in `kWindowFlags` to its field.
  for (const auto& flag : kWindowFlags) {
    SCOPED_TRACE(flag.key);
    std::vector<std::string> elements = kWindowElements;
    elements[flag.index] = "true";
    WindowConfig expected = base_window();
    expected.*flag.member = true;
    EXPECT_EQ(read_window_ok(array(elements)), expected);
  }

  // In this form the title must be given; null makes it absent.
  std::vector<std::string> titled = kWindowElements;
  // Position 15 is the title. An empty text there is kept as a present value, whereas the null in
  // the base list means no title.
  titled[15] = R"("")";
  EXPECT_EQ(read_window_ok(array(titled)).title, std::optional<std::string>(""));
  EXPECT_EQ(read_window_ok(array(kWindowElements)).title, std::nullopt);
}

TEST(ConfigArrayForm, ShortWindowEntryTakesDefaultsOrNamesTheFirstRequiredField) {
  // From 20 elements on, every missing field has a default.
  for (std::size_t count = 20; count <= 27; ++count) {
    SCOPED_TRACE(count);
    // With 20 elements the last one given is at position 19, start_to_tray, the last field without
    // a default. Counts up to 27 add elements that equal the defaults, so each length reads as the
    // same window.
    EXPECT_EQ(read_window_ok(array(first_elements(count))), base_window());
  }
  // Shorter: the number is the position of the first missing required
  // field, not the number of elements given.
  const std::vector<std::pair<std::size_t, std::size_t>> short_arrays = {
      {0, 0}, {1, 1}, {2, 3}, {3, 3}, {14, 14}, {15, 15}, {16, 16}, {17, 17}, {18, 19}, {19, 19}};
  // With two elements, positions 0 and 1 are filled. Position 2, hide_window_decorations, has a
  // default and is passed over, so the message says 3. With 18 elements, new_window is passed over
  // in the same way and the message says 19. With 15 the title at position 15 is named, since it
  // has no default in this form.
  for (const auto& [count, position] : short_arrays) {
    SCOPED_TRACE(count);
    const std::string text = array(first_elements(count));
    const auto error = error_of(Record::Window, text);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message,
              "invalid length " + std::to_string(position) + ", expected struct WindowConfig with 27 elements");
    // Reading stopped at the closing bracket.
    EXPECT_EQ(error->line, 1u);
    // The text is one line of ASCII, so its length is the column of its last byte, the bracket.
    EXPECT_EQ(error->column, text.size());
  }
}

TEST(ConfigArrayForm, ElementsBeyondTheLastFieldFail) {
  // Cutting off the bracket allows each row to continue the array by hand. The added comma is at
  // open.size() + 1 and the byte after it at open.size() + 2, which is where the errors are
  // expected.
  std::string open = array(kWindowElements);
  open.pop_back();  // without the closing bracket
  // After 20 elements the rest could be filled from defaults, but a comma promises another
  // element, so closing right after it is still an error.
  std::string open20 = array(first_elements(20));
  open20.pop_back();
  // Once the last field is filled, a further element is not read as a value. It is reported at its
  // first byte: in [true,false,true,false] the fourth element starts at column 18. A text that
  // ends early is reported one past its last byte, so 16 bytes give column 17.
  expect_errors({
      {"window, 28 elements", Record::Window, open + ",false]", "trailing characters", 1, open.size() + 2},
      {"window, comma before the bracket", Record::Window, open + ",]", "trailing comma", 1, open.size() + 2},
      {"window, comma and a line break", Record::Window, open + " ,\n ]", "trailing comma", 2, 2},
      {"window, 20 elements and a comma", Record::Window, open20 + ",]", "trailing comma", 1, open20.size() + 2},
      {"platform, 4 elements", Record::Flags, "[true,false,true,false]", "trailing characters", 1, 18},
      {"platform, comma before the bracket", Record::Flags, "[true,false,true,]", "trailing comma", 1, 18},
      {"platform, unclosed", Record::Flags, "[true,false,true", "EOF while parsing a list", 1, 17},
      {"platform, no separator", Record::Flags, "[true false true]", "expected `,` or `]`", 1, 7},
  });
}

TEST(ConfigArrayForm, PlatformSpecificNeedsExactlyThree) {
  // The order by position is macos, linux, windows. Three different texts, and the flags below,
  // show which element goes where.
  const auto texts = platform_specific_text_from_json(R"(["m", "l", "w"])");
  ASSERT_TRUE(texts.ok()) << texts.error().to_string();
  EXPECT_EQ(*texts, (PlatformSpecific<std::string>{"m", "l", "w"}));
  const auto flags = platform_specific_flag_from_json("[false, true, true]");
  ASSERT_TRUE(flags.ok()) << flags.error().to_string();
  EXPECT_EQ(*flags, (PlatformSpecific<bool>{false, true, true}));

  // Nothing here has a default, so the number in the message is the count of elements given. The
  // position is that of the closing bracket, also when it stands on the next line.
  expect_errors({
      {"two flags", Record::Flags, "[true, false]",
       "invalid length 2, expected struct PlatformSpecific with 3 elements", 1, 13},
      {"two flags, bracket on the next line", Record::Flags, "[true, false\n]",
       "invalid length 2, expected struct PlatformSpecific with 3 elements", 2, 1},
      {"one text", Record::Texts, R"(["m"])", "invalid length 1, expected struct PlatformSpecific with 3 elements"},
      {"empty", Record::Texts, "[ ]", "invalid length 0, expected struct PlatformSpecific with 3 elements", 1, 3},
      {"a flag among texts", Record::Texts, R"(["m", "l", true])", "invalid type: boolean `true`, expected a string"},
  });
}

// Elements of the root record in its array form. The nested records are given in different forms
// on purpose of coverage: the window and the user agents as arrays, the tray as an object. Text
// and flags at the end differ from their defaults.
std::vector<std::string> dorv_elements() {
  return {"[" + array(kWindowElements) + "]",
          R"(["m","l","w"])",
          R"({"macos":false,"linux":true,"windows":false})",
          R"("tray.ico")",
          R"("")",
          R"("dl")",
          "true",
          "true",
          "true"};
}

TEST(ConfigArrayForm, DorvConfigReadsFromFiveToNineElements) {
  const auto elements = dorv_elements();
  // Takes the first `count` elements, at most nine. It refers to `elements`, which outlives it in
  // this test.
  auto first = [&](std::size_t count) {
    return std::vector<std::string>(elements.begin(), elements.begin() + static_cast<long>(count));
  };
  // One expected record grows along with the array: five elements cover the required fields, the
  // sixth adds the folder, and nine add the three flags.
  DorvConfig expected = base_dorv();
  EXPECT_EQ(read_dorv_ok(array(first(5))), expected);
  expected.download_dir = "dl";
  EXPECT_EQ(read_dorv_ok(array(first(6))), expected);  // the three flags false
  expected.basic_auth = expected.multi_instance = expected.multi_window = true;
  EXPECT_EQ(read_dorv_ok(array(first(9))), expected);

  std::vector<std::string> only_multi_instance = first(9);
  // Positions 6 and 8 are basic_auth and multi_instance's other neighbour, multi_window. Turning
  // both off leaves position 7 alone, so a shift by one in either direction shows.
  only_multi_instance[6] = only_multi_instance[8] = "false";
  const DorvConfig config = read_dorv_ok(array(only_multi_instance));
  EXPECT_FALSE(config.basic_auth);
  EXPECT_TRUE(config.multi_instance);
  EXPECT_FALSE(config.multi_window);

  std::string open9 = array(first(9));
  open9.pop_back();
  // Four elements end just before the proxy at position 4, the last required field, so 4 is both
  // the count given and the position named.
  expect_errors({
      {"four", Record::Dorv, array(first(4)), "invalid length 4, expected struct DorvConfig with 9 elements"},
      {"none", Record::Dorv, "[]", "invalid length 0, expected struct DorvConfig with 9 elements", 1, 2},
      {"ten", Record::Dorv, open9 + ",true]", "trailing characters", 1, open9.size() + 2},
      {"nine and a comma", Record::Dorv, open9 + ",]", "trailing comma", 1, open9.size() + 2},
  });
}

// ---- field kinds ----

TEST(ConfigKinds, Zoom) {
  // Covers both ends of an unsigned 32-bit number, where 4294967295 is the largest. Spaces around
  // a value do not matter, and minus zero is taken as 0.
  const std::vector<std::pair<std::string, std::uint32_t>> good = {
      {"150", 150}, {"0", 0}, {" 7 ", 7}, {"4294967295", 4294967295u}, {"-0", 0}};
  for (const auto& [value, expected] : good) {
    SCOPED_TRACE(value);
    EXPECT_EQ(read_window_ok(object(with(kRequiredWindow, "zoom", value))).zoom, expected);
  }

  // Puts a raw value into the zoom member of an otherwise complete window, so only that value can
  // cause the error.
  auto zoom = [](const std::string& value) { return object(with(kRequiredWindow, "zoom", value)); };
  // A number of the wrong kind gives "invalid type", an integer outside the range gives "invalid
  // value". A fraction or exponent makes a number floating point even when it is whole, and the
  // message shows its value and not its spelling: 1e2 appears as 100.0. In {"zoom": 100.0} the
  // number covers columns 10 to 14, and the error is at its end. 1e400 already fails as a number,
  // before its kind is judged.
  expect_errors({
      {"150.0", Record::Window, zoom("150.0"), "invalid type: floating point `150.0`, expected u32"},
      {"100.0", Record::Window, "{\"zoom\": 100.0}", "invalid type: floating point `100.0`, expected u32", 1, 14},
      {"1e2", Record::Window, zoom("1e2"), "invalid type: floating point `100.0`, expected u32"},
      {"1.5", Record::Window, zoom("1.5"), "invalid type: floating point `1.5`, expected u32"},
      {"-1", Record::Window, "{\"zoom\": -1}", "invalid value: integer `-1`, expected u32", 1, 11},
      {"-4294967296", Record::Window, zoom("-4294967296"), "invalid value: integer `-4294967296`, expected u32"},
      {"4294967296", Record::Window, zoom("4294967296"), "invalid value: integer `4294967296`, expected u32"},
      {"largest 64-bit", Record::Window, zoom("18446744073709551615"),
       "invalid value: integer `18446744073709551615`, expected u32"},
      // Integers past 64 bits are still integers above the range.
      {"past 64 bits", Record::Window, zoom("18446744073709551616"),
       "invalid value: integer `18446744073709551616`, expected u32"},
      {"negative past 64 bits", Record::Window, zoom("-9223372036854775809"),
       "invalid value: integer `-9223372036854775809`, expected u32"},
      {"a text", Record::Window, zoom(R"("100")"), "invalid type: string \"100\", expected u32"},
      {"null", Record::Window, zoom("null"), "invalid type: null, expected u32"},
      {"a flag", Record::Window, zoom("true"), "invalid type: boolean `true`, expected u32"},
      {"a list", Record::Window, zoom("[100]"), "invalid type: sequence, expected u32"},
      {"out of range", Record::Window, zoom("1e400"), "number out of range"},
  });
}

TEST(ConfigKinds, Floats) {
  // Integers and floating point numbers are both accepted here. The list includes the smallest and
  // largest finite doubles, an integer past 64 bits, and exponents so small that the value becomes
  // zero.
  const std::vector<std::pair<std::string, double>> good = {
      {"1024", 1024.0},
      {"1024.5", 1024.5},
      {"-3", -3.0},
      {"1e3", 1000.0},
      {"1E+3", 1000.0},
      {"0.5e-1", 0.05},
      {"1e-400", 0.0},
      {"0.000001e-400", 0.0},
      {"18446744073709551616", 18446744073709551616.0},
      {"123456789012345678901234567890", 1.2345678901234568e29},
      {"4.9406564584124654e-324", std::numeric_limits<double>::denorm_min()},
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
  };
  for (const auto& [value, expected] : good) {
    SCOPED_TRACE(value);
    const WindowConfig window = read_window_ok(object(with(kRequiredWindow, "width", value)));
    // Plain equality and no tolerance: the text has to give the nearest double, down to the last
    // bit.
    EXPECT_EQ(window.width, expected);
  }
  // Zero and minus zero compare equal, so the sign that is kept when a negative number becomes
  // zero has to be read separately.
  EXPECT_TRUE(std::signbit(read_window_ok(object(with(kRequiredWindow, "height", "-1e-400"))).height));

  auto width = [](const std::string& value) { return object(with(kRequiredWindow, "width", value)); };
  // 0.0001e313 equals 1e309 and is above the largest double of about 1.8e308, although it starts
  // with a small factor. 1.5.5 is read as 1.5 followed by a stray point, hence the message about a
  // separator. Words such as NaN and forms such as .5 or +5 cannot begin a JSON value.
  expect_errors({
      {"1e400", Record::Window, width("1e400"), "number out of range"},
      {"-1e400", Record::Window, width("-1e400"), "number out of range"},
      {"many digits before a large exponent", Record::Window, width("0.0001e313"), "number out of range"},
      {"a text", Record::Window, width(R"("1200")"), "invalid type: string \"1200\", expected f64"},
      {"null", Record::Window, width("null"), "invalid type: null, expected f64"},
      {"a flag", Record::Window, width("false"), "invalid type: boolean `false`, expected f64"},
      {"an object", Record::Window, width("{}"), "invalid type: map, expected f64"},
      {"min_height as a text", Record::Window, object(with(kRequiredWindow, "min_height", R"("0")")),
       "invalid type: string \"0\", expected f64"},
      {"two points", Record::Window, width("1.5.5"), "expected `,` or `}`"},
      {"Infinity", Record::Window, width("Infinity"), "expected value"},
      {"NaN", Record::Window, width("NaN"), "expected value"},
      {"leading point", Record::Window, width(".5"), "expected value"},
      {"leading plus", Record::Window, width("+5"), "expected value"},
      {"leading zero", Record::Window, width("0123"), "invalid number"},
      {"bare minus", Record::Window, width("-"), "invalid number"},
      {"empty exponent", Record::Window, width("1e"), "invalid number"},
  });
}

TEST(ConfigKinds, WrongKindsAtEveryLevel) {
  // Changes one member of a complete window entry.
  auto window_with = [](const std::string& key, const std::string& value) {
    return object(with(kRequiredWindow, key, value));
  };
  // The same for the root record, so that nested values can be given the wrong kind as well.
  auto dorv_with = [](const std::string& key, const std::string& value) {
    return object(with(kRequiredDorv, key, value));
  };
  // The message names what was found and what the field wanted. Found text is decoded and then
  // escaped again, so quotes, backslashes and line breaks appear as escapes. The position of a
  // scalar is its last byte: "ab" at columns 11 to 14 gives 14. For a list it is the opening
  // bracket, column 11. A capitalised True is no JSON word and fails before its kind is
  // considered.
  expect_errors({
      {"url a number", Record::Window, window_with("url", "5"), "invalid type: integer `5`, expected a string"},
      {"url null", Record::Window, window_with("url", "null"), "invalid type: null, expected a string"},
      {"url_type an object", Record::Window, window_with("url_type", "{}"), "invalid type: map, expected a string"},
      {"flag a text", Record::Window, window_with("hide_title_bar", R"("false")"),
       "invalid type: string \"false\", expected a boolean"},
      {"flag a number", Record::Window, window_with("resizable", "0"), "invalid type: integer `0`, expected a boolean"},
      {"flag null", Record::Window, window_with("enable_find", "null"), "invalid type: null, expected a boolean"},
      {"flag a float", Record::Window, window_with("incognito", "1.0"),
       "invalid type: floating point `1.0`, expected a boolean"},
      {"flag in capitals", Record::Window, window_with("dark_mode", "True"), "expected value"},
      {"text described with escapes", Record::Window, window_with("maximize", R"("a\"b\\c\nd")"),
       "invalid type: string \"a\\\"b\\\\c\\nd\", expected a boolean"},
      {"windows an object", Record::Dorv, dorv_with("windows", "{}"), "invalid type: map, expected a sequence"},
      {"windows a text", Record::Dorv, dorv_with("windows", R"("w")"),
       "invalid type: string \"w\", expected a sequence"},
      {"windows null", Record::Dorv, dorv_with("windows", "null"), "invalid type: null, expected a sequence"},
      {"window entry a number", Record::Dorv, dorv_with("windows", "[5]"),
       "invalid type: integer `5`, expected struct WindowConfig"},
      {"window entry null", Record::Dorv, dorv_with("windows", "[null]"),
       "invalid type: null, expected struct WindowConfig"},
      {"user agent a text", Record::Dorv, dorv_with("user_agent", R"("ua")"),
       "invalid type: string \"ua\", expected struct PlatformSpecific"},
      {"user agent member a flag", Record::Dorv, dorv_with("user_agent", R"({"macos":true,"linux":"l","windows":"w"})"),
       "invalid type: boolean `true`, expected a string"},
      {"tray member a text", Record::Dorv, dorv_with("system_tray", R"({"macos":false,"linux":"yes","windows":false})"),
       "invalid type: string \"yes\", expected a boolean"},
      {"tray path a list", Record::Dorv, dorv_with("system_tray_path", "[]"),
       "invalid type: sequence, expected a string"},
      {"proxy null", Record::Dorv, dorv_with("proxy_url", "null"), "invalid type: null, expected a string"},
      {"download folder a number", Record::Dorv, dorv_with("download_dir", "-2"),
       "invalid type: integer `-2`, expected a string"},
      {"basic_auth a text", Record::Dorv, dorv_with("basic_auth", R"("")"),
       "invalid type: string \"\", expected a boolean"},
      {"root null", Record::Dorv, "null", "invalid type: null, expected struct DorvConfig", 1, 4},
      {"root a flag", Record::Dorv, "true", "invalid type: boolean `true`, expected struct DorvConfig"},
      {"root a float", Record::Window, "100.0", "invalid type: floating point `100.0`, expected struct WindowConfig"},
      {"root an integer", Record::Window, " -5", "invalid type: integer `-5`, expected struct WindowConfig", 1, 3},
      {"root a text", Record::Texts, "  \"s\"", "invalid type: string \"s\", expected struct PlatformSpecific", 1, 5},
      {"member a number", Record::Texts, R"({"macos": 5})", "invalid type: integer `5`, expected a string", 1, 11},
      {"member a text", Record::Flags, R"({"macos": "ab"})", "invalid type: string \"ab\", expected a boolean", 1, 14},
      {"member a list", Record::Flags, R"({"macos": []})", "invalid type: sequence, expected a boolean", 1, 11},
  });
}

// ---- JSON syntax ----

// A root object whose third line holds a skipped key with `value`; the value
// starts at line 3, column 8.
std::string in_member(const std::string& value) { return "{\n  \"proxy_url\": \"\",\n  \"x\": " + value + "\n}"; }

TEST(ConfigSyntax, ErrorsGiveLineAndColumn) {
  const std::string kControl = "control character (\\u0000-\\u001F) found while parsing a string";
  // An error is placed on the byte that breaks the syntax: tru covers columns 8 to 10, so the line
  // break at column 11 is at fault. A number that is too large is reported at its last digit
  // instead, 12 for 1e400. These texts also lack required fields, but a syntax error is met before
  // those are counted.
  expect_errors({
      {"tru", Record::Dorv, in_member("tru"), "expected ident", 3, 11},
      {"nul,", Record::Dorv, in_member("nul,"), "expected ident", 3, 11},
      {"fals", Record::Dorv, in_member("fals"), "expected ident", 3, 12},
      {"truex", Record::Dorv, in_member("truex"), "expected `,` or `}`", 3, 12},
      {"list with a trailing comma", Record::Dorv, in_member("[1,]"), "trailing comma", 3, 11},
      {"object with a trailing comma", Record::Dorv, in_member(R"({"a":1,})"), "trailing comma", 3, 15},
      {"no colon", Record::Dorv, in_member(R"({"a" 1})"), "expected `:`", 3, 13},
      {"key a number", Record::Dorv, in_member("{1:2}"), "key must be a string", 3, 9},
      {"key unquoted", Record::Dorv, in_member("{a:2}"), "key must be a string", 3, 9},
      {"object without a comma", Record::Dorv, in_member(R"({"a":1 "b":2})"), "expected `,` or `}`", 3, 15},
      {"list without a comma", Record::Dorv, in_member("[1 2]"), "expected `,` or `]`", 3, 11},
      {"list closed by a brace", Record::Dorv, in_member("[1,2"), "expected `,` or `]`", 4, 1},
      {"leading zero", Record::Dorv, in_member("01"), "invalid number", 3, 9},
      {"no fraction digits", Record::Dorv, in_member("1."), "invalid number", 3, 10},
      {"no exponent digits", Record::Dorv, in_member("1e"), "invalid number", 3, 10},
      {"minus alone", Record::Dorv, in_member("-x"), "invalid number", 3, 9},
      {"too large", Record::Dorv, in_member("1e400"), "number out of range", 3, 12},
      {"too large, negative", Record::Dorv, in_member("-1e400"), "number out of range", 3, 13},
      {"unknown escape", Record::Dorv, in_member(R"("a\qb")"), "invalid escape", 3, 11},
      {"bad hex digit", Record::Dorv, in_member(R"("\u12x4")"), "invalid escape", 3, 13},
      {"lone leading surrogate", Record::Dorv, in_member(R"("\ud800")"), "lone leading surrogate in hex escape", 3, 15},
      {"leading surrogate and a letter", Record::Dorv, in_member(R"("\ud800\u0041")"),
       "lone leading surrogate in hex escape", 3, 20},
      {"lone trailing surrogate", Record::Dorv, in_member(R"("\udc00")"), "lone trailing surrogate in hex escape", 3,
       14},
      {"raw tab in a string", Record::Dorv, in_member("\"a\tb\""), kControl, 3, 10},
      {"raw line break in a string", Record::Dorv, in_member("\"abc"), kControl, 3, 12},
      {"raw U+001F in a string", Record::Dorv, in_member("\"a\x1f\""), kControl, 3, 10},
      {"raw NUL in a string", Record::Dorv, in_member(std::string("\"a") + '\0' + "\""), kControl, 3, 10},
      {"invalid UTF-8", Record::Dorv, in_member("\"a\xFF\""), "invalid UTF-8 in string", 3, 10},
      {"not a value", Record::Dorv, in_member("@"), "expected value", 3, 8},
      {"single quotes", Record::Dorv, in_member("'a'"), "expected value", 3, 8},
      {"form feed is no whitespace", Record::Dorv, in_member("\f1"), "expected value", 3, 8},
      {"a field's value", Record::Dorv, "{\n  \"proxy_url\": \"\\x\"\n}", "invalid escape", 2, 18},
      // Columns count bytes: the key is three bytes of UTF-8.
      {"after multi-byte text", Record::Dorv, "{\n  \"发\": tru\n}", "expected ident", 2, 13},
  });
}

TEST(ConfigSyntax, EndOfTextInsideAValue) {
  // The position is one past the last byte, so the empty text gives column 1 and a lone brace
  // column 2. The message depends on what was open or due: [1 breaks off inside a list, while [1,
  // has promised a value. A text that ends in a line break is reported at column 1 of the next
  // line.
  expect_errors({
      {"empty text", Record::Dorv, "", "EOF while parsing a value", 1, 1},
      {"only whitespace", Record::Window, "  \n", "EOF while parsing a value", 2, 1},
      {"open object", Record::Dorv, "{", "EOF while parsing an object", 1, 2},
      {"after a key", Record::Dorv, "{\n  \"x\"", "EOF while parsing an object", 2, 6},
      {"after a colon", Record::Dorv, "{\n  \"x\":", "EOF while parsing a value", 2, 7},
      {"after a value", Record::Dorv, "{\n  \"x\": 1", "EOF while parsing an object", 2, 9},
      {"inside a string", Record::Dorv, "{\n  \"x\": \"abc", "EOF while parsing a string", 2, 12},
      {"after a backslash", Record::Dorv, "{\"x\": \"\\", "EOF while parsing a string", 1, 9},
      {"inside a hex escape", Record::Dorv, "{\"x\": \"\\u12", "EOF while parsing a string", 1, 12},
      {"inside a list", Record::Dorv, "{\n  \"x\": [1", "EOF while parsing a list", 2, 10},
      {"after a list comma", Record::Dorv, "{\n  \"x\": [1,", "EOF while parsing a value", 2, 11},
      {"inside a nested object", Record::Dorv, "{\"x\": {\"a\": 1", "EOF while parsing an object", 1, 14},
      {"inside a word", Record::Dorv, "{\"x\":tr", "EOF while parsing a value", 1, 8},
      {"field value missing", Record::Window, "{\"url\":", "EOF while parsing a value", 1, 8},
      {"open window list", Record::Dorv, "{\"windows\": [", "EOF while parsing a list", 1, 14},
      {"open array form", Record::Flags, "[true,", "EOF while parsing a value", 1, 7},
  });
}

TEST(ConfigSyntax, RecordErrorsGiveLineAndColumn) {
  const std::string lacks_proxy =
      "{\n"
      "  \"windows\": [],\n"
      "  \"user_agent\": {\"macos\": \"a\", \"linux\": \"b\", \"windows\": \"c\"},\n"
      "  \"system_tray\": {\"macos\": false, \"linux\": true, \"windows\": false},\n"
      "  \"system_tray_path\": \"p\"\n"
      "}";
  expect_errors({
      // A missing field is reported at the closing brace.
      {"missing proxy", Record::Dorv, lacks_proxy, "missing field `proxy_url`", 6, 1},
      {"missing url", Record::Window, R"({"title": null})", "missing field `url`", 1, 15},
      {"missing member of a nested record", Record::Dorv, "{\"windows\": [],\n \"user_agent\": {\"macos\": \"a\"}}",
       "missing field `linux`", 2, 29},
      {"trailing characters", Record::Flags, R"({"macos":true,"linux":true,"windows":true} x)", "trailing characters",
       1, 44},
  });

  const auto error = error_of(Record::Dorv, lacks_proxy);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->to_string(), "missing field `proxy_url` at line 6 column 1");
}

TEST(ConfigSyntax, ValidStringsDecode) {
  const WindowConfig window = read_window_ok(
      object(with(kRequiredWindow, "url", R"("\"\\\/\b\f\n\r\t\u0041\u00e9\u00E9\ud83d\ude00 😀 é \u0000")")));
  EXPECT_EQ(window.url, std::string("\"\\/\b\f\n\r\tAéé😀 😀 é ") + '\0');
  // DEL is no control character for JSON.
  EXPECT_EQ(read_window_ok(object(with(kRequiredWindow, "url", "\"a\x7f\""))).url, "a\x7f");
}

TEST(ConfigSyntax, InvalidUtf8InStrings) {
  // Each entry breaks another rule of UTF-8: a byte that cannot occur, a continuation without a
  // start, a slash in two bytes where one is enough, an encoded surrogate, a value above the last
  // code point, and a sequence of three bytes with only two present.
  const std::vector<std::pair<const char*, std::string>> bad = {
      {"lone byte FF", "\xFF"},
      {"lone continuation byte", "\x80"},
      {"overlong slash", "\xC0\xAF"},
      {"encoded surrogate", "\xED\xA0\x80"},
      {"past U+10FFFF", "\xF4\x90\x80\x80"},
      {"truncated at the quote", "\xE6\x97"},
  };
  // In each text the column is that of the first byte of the bad sequence, also for the truncated
  // one, where the quote after it is what shows the fault. In the field row the value opens at
  // column 10, the letter a is at 11 and the bad bytes start at 12.
  for (const auto& [name, bytes] : bad) {
    SCOPED_TRACE(name);
    // A field's value, a skipped key's value at depth, and a key.
    expect_errors({
        {"field", Record::Texts, "{\"macos\":\"a" + bytes + "\"}", "invalid UTF-8 in string", 1, 12},
        {"skipped value", Record::Texts, "{\"x\": {\"y\": [\"" + bytes + "\"]}}", "invalid UTF-8 in string", 1, 15},
        {"key", Record::Window, "{\"" + bytes + "\": 1}", "invalid UTF-8 in string", 1, 3},
    });
  }
}

TEST(ConfigSyntax, DeepNestingIsRefusedWithoutCrashing) {
  const std::string deep(100000, '[');
  EXPECT_TRUE(error_of(Record::Window, deep).has_value());
  EXPECT_TRUE(error_of(Record::Dorv, deep).has_value());
  EXPECT_TRUE(error_of(Record::Flags, deep).has_value());

  // In a skipped value the containers are read, up to 128 levels in all.
  expect_errors({
      {"lists", Record::Dorv, "{\"x\":" + deep, "recursion limit exceeded", 1, 133},
      {"lists closed", Record::Dorv, "{\"x\":" + deep + std::string(100000, ']') + "}", "recursion limit exceeded", 1,
       133},
      {"objects", Record::Dorv,
       [] {
         std::string text;
         for (int i = 0; i < 100000; ++i) text += "{\"a\":";
         return text;
       }(),
       "recursion limit exceeded"},
      {"in the window list", Record::Dorv, "{\"windows\": [" + std::string(100000, '{'), "key must be a string"},
  });

  const std::string flags = R"({"macos":true,"linux":true,"windows":true,"x":)";
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(platform_specific_flag_from_json(flags + nested(127) + "}").ok());
  const auto error = error_of(Record::Flags, flags + nested(128) + "}");
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->message, "recursion limit exceeded");
}

// ---- the writer ----

TEST(ConfigWriter, ShippedEntryExactly) {
  // The output is compact, holds all 27 fields in declaration order, and includes those that equal
  // their defaults. Sizes are floating point and get ".0" when whole, while zoom is an integer and
  // does not. Neighbouring raw literals join into one string.
  EXPECT_EQ(written(shipped_window()),
            R"({"url":"https://games.example.com/game/wembrick","hide_title_bar":false,)"
            R"("hide_window_decorations":false,"fullscreen":false,"maximize":false,"width":1200.0,)"
            R"("height":780.0,"resizable":true,"url_type":"web","always_on_top":false,"dark_mode":false,)"
            R"("disabled_web_shortcuts":false,"activation_shortcut":"","hide_on_close":false,)"
            R"("incognito":false,"title":"Wembrick-发行bySolvane","enable_wasm":false,)"
            R"("enable_drag_drop":false,"new_window":false,"start_to_tray":false,)"
            R"("force_internal_navigation":false,"internal_url_regex":"","enable_find":false,)"
            R"("zoom":100,"min_width":0.0,"min_height":0.0,"ignore_certificate_errors":false})");
}

TEST(ConfigWriter, EveryFieldInItsPlace) {
  WindowConfig window = distinct_window();
  // All flags are true here and most are false in the test above, so a flag written as a constant
  // would show in one of the two.
  for (const auto& flag : kWindowFlags) window.*flag.member = true;
  // An absent title is written as null and not left out, so the output has the same keys for each
  // window.
  window.title.reset();
  // The largest value of the field, to show that it is written as unsigned.
  window.zoom = 4294967295u;
  EXPECT_EQ(written(window),
            R"({"url":"https://x.test/p?q=1","hide_title_bar":true,"hide_window_decorations":true,)"
            R"("fullscreen":true,"maximize":true,"width":1024.5,"height":600.0,"resizable":true,)"
            R"("url_type":"local","always_on_top":true,"dark_mode":true,"disabled_web_shortcuts":true,)"
            R"("activation_shortcut":"CmdOrCtrl+Shift+K","hide_on_close":true,"incognito":true,)"
            R"("title":null,"enable_wasm":true,"enable_drag_drop":true,"new_window":true,)"
            R"("start_to_tray":true,"force_internal_navigation":true,)"
            R"("internal_url_regex":"^https://x\\.test/","enable_find":true,"zoom":4294967295,)"
            R"("min_width":320.0,"min_height":240.5,"ignore_certificate_errors":true})");
}

TEST(ConfigWriter, Floats) {
  // JSON has no form for infinity or NaN, so the cases expect null for them. The reader refuses
  // null for these fields, which is why such values are absent from the round trip further down.
  const double inf = std::numeric_limits<double>::infinity();
  // Whole numbers keep a ".0" and minus zero keeps its sign. 1e15 is written out in digits, while
  // 1e21 uses an exponent. Values such as 0.1 get the short form that reads back to the same
  // double.
  const std::vector<std::pair<double, std::string>> cases = {
      {1200.0, "1200.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1024.5, "1024.5"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {123456789.125, "123456789.125"},
      {1e15, "1000000000000000.0"},
      {1e21, "1e21"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {inf, "null"},
      {-inf, "null"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(expected);
    WindowConfig window = base_window();
    window.width = value;
    window.min_height = value;
    const std::string text = written(window);
    // The neighbouring keys are part of the search, so the number has to match in full: 0.0 cannot
    // be found inside a longer number. The quote before width keeps the search from matching
    // min_width.
    EXPECT_NE(text.find(",\"width\":" + expected + ",\"height\":"), std::string::npos) << text;
    EXPECT_NE(text.find(",\"min_height\":" + expected + ",\"ignore"), std::string::npos) << text;
  }
}

TEST(ConfigWriter, TextEscapes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a\"b", R"("a\"b")"},
      {"a\\b", R"("a\\b")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"\x01\x0b\x0e\x1f", R"("\u0001\u000b\u000e\u001f")"},
      {"a/b", R"("a/b")"},
      {"\x7f", "\"\x7f\""},
      {" ~", R"(" ~")"},
      {"发行é😀", R"("发行é😀")"},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(expected);
    WindowConfig window = base_window();
    window.url = value;
    window.title = value;
    const std::string text = written(window);
    // Calling rfind with position 0 tests whether the text starts with the pattern, without
    // searching the rest. This works for url because it is the first field written.
    EXPECT_EQ(text.rfind("{\"url\":" + expected + ",\"hide_title_bar\":", 0), 0u) << text;
    EXPECT_NE(text.find(",\"title\":" + expected + ",\"enable_wasm\":"), std::string::npos) << text;
  }
}

TEST(ConfigWriter, RefusesInvalidUtf8) {
  // One entry for each of the five text fields. Lambdas without captures convert to plain function
  // pointers, which keeps the table simple.
  const std::vector<std::pair<const char*, void (*)(WindowConfig&)>> cases = {
      {"url", [](WindowConfig& w) { w.url = "a\xFF"; }},
      {"url_type", [](WindowConfig& w) { w.url_type = "\xC0\xAF"; }},
      {"activation_shortcut", [](WindowConfig& w) { w.activation_shortcut = "\xED\xA0\x80"; }},
      {"title", [](WindowConfig& w) { w.title = "\xE6\x97"; }},
      {"internal_url_regex", [](WindowConfig& w) { w.internal_url_regex = "\x80"; }},
  };
  for (const auto& [name, spoil] : cases) {
    SCOPED_TRACE(name);
    WindowConfig window = base_window();
    // The window is valid until this call, so a refusal can only be due to the one field changed
    // here.
    spoil(window);
    const auto text = window_config_to_json(window);
    // Has to hold before the error is read on the next line. There just some message is required,
    // since its wording is not fixed by this test.
    ASSERT_FALSE(text.ok());
    EXPECT_FALSE(text.error().message.empty());
  }
}

TEST(ConfigWriter, WrittenTextReadsBackEqual) {
  // Gathers the values most likely to change on the way through text: control characters, a NUL,
  // extreme and tiny numbers, minus zero and an absent title.
  WindowConfig hard = distinct_window();
  hard.url = std::string("q\"b\\s/\b\t\n\f\r\x01\x1f\x7f") + '\0' + " 发行😀";
  hard.title.reset();
  // These bytes are U+2028, a line separator, which JSON allows unescaped in a string.
  hard.activation_shortcut = "\xE2\x80\xA8";
  hard.width = 0.1;
  hard.height = 5e-324;
  hard.min_width = 1e21;
  hard.min_height = -0.0;
  hard.zoom = 4294967295u;
  for (const WindowConfig& window : {shipped_window(), base_window(), distinct_window(), hard}) {
    const std::string text = written(window);
    SCOPED_TRACE(text);
    // Equality covers the whole record, so a field that is written but not read, or the reverse,
    // fails here once its value differs from the default.
    EXPECT_EQ(read_window_ok(text), window);
  }
  // Equality treats minus zero as zero, so the sign needs a check of its own.
  EXPECT_TRUE(std::signbit(read_window_ok(written(hard)).min_height));

  // Every flag set, too.
  WindowConfig flags = base_window();
  for (const auto& flag : kWindowFlags) flags.*flag.member = true;
  EXPECT_EQ(read_window_ok(written(flags)), flags);
}

}  // namespace
}  // namespace dorv
