// The argument records' readers: object and array forms and their errors.
#include <gtest/gtest.h>

#include <string>

#include "app/invoke/params.h"

namespace dorv {
namespace {

// A row expects either a record or a refusal: a filled `read` means the text must parse to that
// record, and an empty one means it must fail with exactly `error`.
struct DownloadCase {
  std::string json;
  std::optional<DownloadFileParams> read;
  std::string error;
};

// The object form skips unknown keys, so "Filename" and "extra" leave "f" as the file name, and it
// takes an absent or null language as empty. The array form is positional and strict about length:
// ["u","f"] is refused with length 2 although the language may be null. A too long array is
// reported with its full length, 6 for the row ending in [5] and {}, so the surplus elements are
// counted before the refusal. With both required keys absent, the error names `url`.
TEST(DownloadFileParamsReader, ReadsBothFormsAndRefusesWithTheReadersTexts) {
  const DownloadCase cases[] = {
      {R"({"url":"u","filename":"f","language":"de-AT"})", DownloadFileParams{"u", "f", "de-AT"}, ""},
      {R"({"filename":"f","url":"u"})", DownloadFileParams{"u", "f", std::nullopt}, ""},
      {R"({"url":"u","filename":"f","language":null})", DownloadFileParams{"u", "f", std::nullopt}, ""},
      {R"( {"url":"u","Filename":"x","extra":{"a":[1,2]},"filename":"f"} )", DownloadFileParams{"u", "f", {}}, ""},
      {R"(["u","f","en"])", DownloadFileParams{"u", "f", "en"}, ""},
      {R"(["u","f",null])", DownloadFileParams{"u", "f", std::nullopt}, ""},
      {R"({"url":"u"})", {}, "missing field `filename`"},
      {R"({"filename":"f"})", {}, "missing field `url`"},
      {R"({})", {}, "missing field `url`"},
      {R"({"url":"u","url":"v","filename":"f"})", {}, "duplicate field `url`"},
      {R"({"url":"u","filename":"f","language":"a","language":"b"})", {}, "duplicate field `language`"},
      {R"([])", {}, "invalid length 0, expected struct DownloadFileParams with 3 elements"},
      {R"(["u","f"])", {}, "invalid length 2, expected struct DownloadFileParams with 3 elements"},
      {R"(["u","f",null,4])", {}, "invalid length 4, expected fewer elements in array"},
      {R"(["u","f",null,4,[5],{}])", {}, "invalid length 6, expected fewer elements in array"},
      {R"("u")", {}, R"(invalid type: string "u", expected struct DownloadFileParams)"},
      {"12", {}, "invalid type: integer `12`, expected struct DownloadFileParams"},
      {"-1.5", {}, "invalid type: floating point `-1.5`, expected struct DownloadFileParams"},
      {"true", {}, "invalid type: boolean `true`, expected struct DownloadFileParams"},
      {"null", {}, "invalid type: null, expected struct DownloadFileParams"},
      {R"({"url":1,"filename":"f"})", {}, "invalid type: integer `1`, expected a string"},
      {R"({"url":"u","filename":"f","language":false})", {}, "invalid type: boolean `false`, expected a string"},
      {R"(["u",null,"en"])", {}, "invalid type: null, expected a string"},
      {R"({"url":"u","filename":"f"} x)", {}, "trailing characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto read = download_file_params_from_json(c.json);
    // The outcome is asserted before the record or the error is taken out of it. A failed
    // assertion ends the test, so the rows after it do not run.
    if (c.read) {
      ASSERT_TRUE(read.ok()) << read.error().message;
      EXPECT_EQ(*read, *c.read);
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error().message, c.error);
    }
  }
}

TEST(NotificationParamsReader, EveryFieldIsRequiredInBothForms) {
  auto read = notification_params_from_json(R"({"icon":"","body":"","title":"Hi"})");
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, (NotificationParams{"Hi", "", ""}));
  read = notification_params_from_json(R"(["a","b","c"])");
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, (NotificationParams{"a", "b", "c"}));

  const std::pair<std::string, std::string> refused[] = {
      {R"({"title":"t","body":"b"})", "missing field `icon`"},
      {R"({"title":"t","title":"u","body":"b","icon":"i"})", "duplicate field `title`"},
      {R"(["t","b"])", "invalid length 2, expected struct NotificationParams with 3 elements"},
      {R"(["t","b",null])", "invalid type: null, expected a string"},
      {R"(["t","b","i","j"])", "invalid length 4, expected fewer elements in array"},
      {"false", "invalid type: boolean `false`, expected struct NotificationParams"},
  };
  for (const auto& [json, error] : refused) {
    SCOPED_TRACE(json);
    auto refusal = notification_params_from_json(json);
    ASSERT_FALSE(refusal.ok());
    EXPECT_EQ(refusal.error().message, error);
  }
}

// The lookup gives a field for an exact key and an empty result otherwise, which includes a key of
// the other record such as "title". The two expecting texts are what the refusals above quote
// after "expected" when the whole value has the wrong type.
TEST(ParamsFields, KeysMatchExactly) {
  EXPECT_EQ(download_file_params_field("url"), DownloadFileField::Url);
  EXPECT_EQ(download_file_params_field("filename"), DownloadFileField::Filename);
  EXPECT_EQ(download_file_params_field("language"), DownloadFileField::Language);
  EXPECT_EQ(notification_params_field("icon"), NotificationField::Icon);
  for (std::string_view key : {"URL", "url ", "file_name", "", "title"}) {
    EXPECT_FALSE(download_file_params_field(key)) << key;
  }
  EXPECT_FALSE(notification_params_field("Title"));
  EXPECT_EQ(download_file_params_expecting(), "struct DownloadFileParams");
  EXPECT_EQ(notification_params_expecting(), "struct NotificationParams");
}

}  // namespace
}  // namespace dorv
