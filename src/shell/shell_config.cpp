#include "shell/shell_config.h"

#include <cstddef>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "base/utf8.h"

namespace dorv::shell {
namespace {

// Ordered, so that window declarations and facility settings keep the
// author's member order and the writer follows the shipped text's order.
using Json = nlohmann::ordered_json;

// Objects and lists both count towards this, the root included: 128 open containers are accepted
// and opening one more is refused.
constexpr std::size_t kMaxDepth = 128;
constexpr std::string_view kPrefix = "invalid shell configuration: ";

Unexpected<Error> refuse(std::string_view what) {
  std::string message(kPrefix);
  message += what;
  return fail(std::move(message));
}

// The parser quotes the bytes it read last, which may be malformed UTF-8; the
// message ends up on a diagnostic line, so such bytes are written as \xNN.
std::string printable(std::string_view text) {
  // Each malformed byte is split into two hex digits: 0xC3 gives kHex[12] and kHex[3], written as
  // \xC3. The cast to unsigned char below matters because a plain char may be negative, which
  // would make the shifted index negative.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    char32_t code_point = 0;
    std::size_t length = utf8::decode(text, code_point);
    // A length of zero means no valid sequence starts here. Exactly one byte is then escaped and
    // skipped, which keeps the loop advancing and lets decoding pick up again at the next byte.
    if (length == 0) {
      const auto byte = static_cast<unsigned char>(text[0]);
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
      length = 1;
    } else {
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return out;
}

// The parser's message without its "[json.exception.parse_error.101] " tag.
std::string parser_message(std::string_view what) {
  // Only the opening of the tag is matched, so tags of other exception kinds are cut as well. If
  // the closing "] " is missing, the message stays whole.
  if (what.starts_with("[json.exception.")) {
    const auto end = what.find("] ");
    if (end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return printable(what);
}

// A first pass over the text that the tree parser cannot make: it refuses a
// key given twice in one object (the tree would silently keep the last) and
// nesting deeper than kMaxDepth, and keeps the parser's own syntax errors.
class StructureCheck final : public nlohmann::json_sax<Json> {
 public:
  const std::string& error() const { return error_; }

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  // Scalar values matter here only because they advance the index of an enclosing list, so every
  // kind is handled alike and its content is ignored.
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }

  bool start_object(std::size_t) override { return open(true); }
  bool key(string_t& name) override {
    // A key event comes only between the start and end of an object, so the innermost frame exists
    // and belongs to that object.
    Frame& frame = frames_.back();
    // The set belongs to one frame, so the same name may appear in sibling or nested objects; only
    // a repeat within one object is refused. Returning false stops the parser, and sax_parse then
    // returns false with error_ already set.
    if (!frame.keys.insert(name).second) {
      error_ = "duplicate key `" + path_to(name) + "`";
      return false;
    }
    frame.key = name;
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t, const std::string&, const Json::exception& error) override {
    error_ = parser_message(error.what());
    return false;
  }

 private:
  struct Frame {
    bool object = false;
    std::set<std::string> keys;  // keys seen so far in an object
    std::string key;             // an object's current key
    std::size_t count = 0;       // values seen so far in a list
  };

  bool value() {
    // Only lists count their values. A scalar root arrives with no frame open and passes this
    // check; read_tree refuses it later.
    if (!frames_.empty() && !frames_.back().object) ++frames_.back().count;
    return true;
  }

  bool open(bool object) {
    // The new container is itself a value of its parent, so it must be counted before its own
    // frame is pushed. Counting afterwards would look at the new frame and leave the parent list's
    // index one behind.
    value();
    if (frames_.size() >= kMaxDepth) {
      error_ = "nesting deeper than " + std::to_string(kMaxDepth) + " levels";
      return false;
    }
    frames_.push_back(Frame{object, {}, {}, 0});
    return true;
  }

  bool close() {
    frames_.pop_back();
    return true;
  }

  // The path of key `name` in the innermost object, e.g. "app.windows[1].label".
  std::string path_to(const std::string& name) const {
    std::string path;
    // The innermost frame is left out because its stored key is the previous member, not the one
    // being reported. For a repeated "label" in the second window, the frames give "app", then
    // "windows", then a list with count 2, hence "app.windows[1].label".
    for (std::size_t i = 0; i + 1 < frames_.size(); ++i) {
      const Frame& frame = frames_[i];
      if (frame.object) {
        if (!path.empty()) path += '.';
        path += frame.key;
      } else {
        // The count already includes the element being read, so the zero-based index is one less.
        // It cannot be zero here, since a deeper frame exists only after open() has counted it.
        path += '[' + std::to_string(frame.count - 1) + ']';
      }
    }
    if (!path.empty()) path += '.';
    return path + name;
  }

  std::vector<Frame> frames_;
  std::string error_;
};

// Reads the members of one object of the tree. The first error is kept in a
// text shared by all sections and every later read does nothing, so a record
// reads from top to bottom without a check after each member. A section of an
// absent object (null `object`) reads nothing and leaves the defaults.
class Section {
 public:
  Section(const Json* object, std::string path, std::string* error)
      : object_(object), path_(std::move(path)), error_(error) {}

  // An error recorded through any section makes this false for all sections that share the text,
  // not just for the one that failed.
  bool present() const { return object_ != nullptr && error_->empty(); }

  Section section(const char* key) const {
    const Json* value = find(key);
    // An explicit null is not an object, so it is refused rather than taken as absent. The section
    // returned then holds a null object, and reads through it do nothing.
    if (value != nullptr && !value->is_object()) {
      wrong_kind(key, "an object");
      value = nullptr;
    }
    return Section(value, path_to(key), error_);
  }

  void text(const char* key, std::optional<std::string>& out) const {
    if (const Json* value = find(key)) {
      if (value->is_string()) {
        out = value->get_ref<const std::string&>();
      } else {
        wrong_kind(key, "a string");
      }
    }
  }

  void text_or_null(const char* key, std::optional<std::string>& out) const {
    if (const Json* value = find(key)) {
      if (value->is_string()) {
        out = value->get_ref<const std::string&>();
      } else if (value->is_null()) {
        out.reset();
      } else {
        wrong_kind(key, "a string or null");
      }
    }
  }

  // A text that must be there and must not be empty.
  void required_text(const char* key, std::string& out) const {
    // find() also returns null for an absent section or after an earlier error. Without this test,
    // both cases would be reported as a missing key, and the second would overwrite the first
    // error.
    if (!present()) return;
    const Json* value = find(key);
    if (value == nullptr) {
      *error_ = "missing key `" + path_to(key) + "`";
    } else if (!value->is_string()) {
      wrong_kind(key, "a string");
    } else if (value->get_ref<const std::string&>().empty()) {
      *error_ = "`" + path_to(key) + "` must not be empty";
    } else {
      out = value->get_ref<const std::string&>();
    }
  }

  void flag(const char* key, bool& out) const {
    if (const Json* value = find(key)) {
      if (value->is_boolean()) {
        out = value->get<bool>();
      } else {
        wrong_kind(key, "true or false");
      }
    }
  }

  void texts(const char* key, std::vector<std::string>& out) const {
    list(key, "a list of strings", out, &Json::is_string,
         [](const Json& item) { return item.get_ref<const std::string&>(); });
  }

  void text_map(const char* key, std::map<std::string, std::string>& out) const {
    if (const Json* value = find(key)) {
      if (!value->is_object()) return wrong_kind(key, "an object whose values are strings");
      std::map<std::string, std::string> items;
      for (const auto& [name, item] : value->items()) {
        if (!item.is_string()) return wrong_kind(key, "an object whose values are strings");
        // Assignment cannot overwrite an earlier entry, because StructureCheck has already refused
        // repeated keys. The map sorts by name, so the order of the entries in the text is not
        // kept.
        items[name] = item.get_ref<const std::string&>();
      }
      out = std::move(items);
    }
  }

  // A list of objects, each kept as its compact JSON text.
  void object_texts(const char* key, std::vector<std::string>& out) const {
    list(key, "a list of objects", out, &Json::is_object, [](const Json& item) { return json::compact_text(item); });
  }

  // A list whose every item `fits`, each kept as `text_of` gives it; `what`
  // names the list in the error.
  template <class TextOf>
  void list(const char* key, const char* what, std::vector<std::string>& out, bool (Json::*fits)() const noexcept,
            TextOf text_of) const {
    if (const Json* value = find(key)) {
      if (!value->is_array()) return wrong_kind(key, what);
      std::vector<std::string> items;
      for (const Json& item : *value) {
        if (!(item.*fits)()) return wrong_kind(key, what);
        items.push_back(text_of(item));
      }
      out = std::move(items);
    }
  }

  // An object of any values, each kept as its compact JSON text.
  void value_texts(const char* key, std::map<std::string, std::string>& out) const {
    if (const Json* value = find(key)) {
      if (!value->is_object()) return wrong_kind(key, "an object");
      std::map<std::string, std::string> items;
      for (const auto& [name, item] : value->items()) items[name] = json::compact_text(item);
      out = std::move(items);
    }
  }

 private:
  const Json* find(const char* key) const {
    if (!present()) return nullptr;
    const auto it = object_->find(key);
    // The pointer leads into the tree given to read_tree, so a Section must not outlive that tree.
    return it == object_->end() ? nullptr : &*it;
  }

  // The top section has an empty path, giving "identifier" with no leading dot; below it the names
  // join up, as in "app.trayIcon.iconPath".
  std::string path_to(const char* key) const { return path_.empty() ? std::string(key) : path_ + '.' + key; }

  // Assigns without checking for an earlier error. That holds because callers get here only after
  // find() returned a value, which implies the error text was still empty.
  void wrong_kind(const char* key, const char* kind) const { *error_ = "`" + path_to(key) + "` must be " + kind; }

  const Json* object_;
  std::string path_;
  std::string* error_;
};

Result<ShellConfig> read_tree(const Json& root) {
  if (!root.is_object()) return refuse("the root must be an object");

  ShellConfig config;
  std::string error;
  // All sections below derive from this one and write to the local `error` through its pointer,
  // which is why const sections can still report failures.
  const Section top(&root, "", &error);
  top.text("productName", config.product_name);
  top.text("mainBinaryName", config.main_binary_name);
  top.text("version", config.version);
  top.required_text("identifier", config.identifier);

  const Section app = top.section("app");
  app.object_texts("windows", config.app.windows);
  // The presence test keeps `tray_icon` unset when the object is absent, and so keeps `iconPath`
  // from being demanded. An empty object does count as present and is refused for its missing
  // `iconPath`.
  if (const Section tray = app.section("trayIcon"); tray.present()) {
    TrayIconConfig entry;
    tray.text("id", entry.id);
    tray.required_text("iconPath", entry.icon_path);
    tray.text("title", entry.title);
    tray.text("tooltip", entry.tooltip);
    tray.flag("iconAsTemplate", entry.icon_as_template);
    tray.flag("menuOnLeftClick", entry.menu_on_left_click);
    tray.flag("showMenuOnLeftClick", entry.show_menu_on_left_click);
    config.app.tray_icon = std::move(entry);
  }
  app.flag("withGlobalBridge", config.app.with_global_bridge);
  const Section security = app.section("security");
  security.text_or_null("csp", config.app.security.csp);
  security.text_or_null("devCsp", config.app.security.dev_csp);
  security.text_map("headers", config.app.security.headers);

  top.section("build").text("frontendDist", config.frontend_dist);

  const Section bundle = top.section("bundle");
  bundle.flag("active", config.bundle.active);
  bundle.texts("icon", config.bundle.icon);
  bundle.texts("resources", config.bundle.resources);
  bundle.texts("targets", config.bundle.targets);
  bundle.text("publisher", config.bundle.publisher);
  // An empty object still sets `windows`, to a record of defaults, which differs from leaving it
  // unset; the writer preserves that difference.
  if (const Section windows = bundle.section("windows"); windows.present()) {
    BundleWindowsConfig settings;
    windows.text("certificateThumbprint", settings.certificate_thumbprint);
    windows.text("digestAlgorithm", settings.digest_algorithm);
    windows.text("timestampUrl", settings.timestamp_url);
    const Section wix = windows.section("wix");
    wix.texts("language", settings.wix_language);
    wix.text("template", settings.wix_template);
    config.bundle.windows = std::move(settings);
  }

  top.value_texts("plugins", config.plugins);

  // Tested before the record is handed out, since members read before the failure are already
  // filled in and later ones still hold defaults.
  if (!error.empty()) return refuse(error);
  return config;
}

void put(Json& object, const char* key, const std::optional<std::string>& value) {
  if (value) object[key] = *value;
}

Json list(const std::vector<std::string>& items) {
  // Starting from an explicit array makes an empty list come out as []. A default Json would be
  // null, which the reader refuses for a list.
  Json out = Json::array();
  for (const auto& item : items) out.push_back(item);
  return out;
}

// A value the record keeps as JSON text; a text that is not JSON becomes a
// JSON string rather than being lost.
Json embedded(const std::string& text) {
  // Passing false turns a parse failure into a discarded value instead of an exception. Thus
  // {"a":1} is embedded as an object, while abc becomes the string "abc".
  Json value = Json::parse(text, nullptr, false);
  return value.is_discarded() ? Json(text) : value;
}

}  // namespace

Result<ShellConfig> read_shell_config(std::string_view json_text) {
  try {
    StructureCheck check;
    // This must come before the tree parse: once the tree is built, a repeated key can no longer
    // be seen. A false result means the check has set its error text, from either a syntax error
    // or one of its own rules.
    if (!Json::sax_parse(json_text, &check)) return refuse(check.error());
    return read_tree(Json::parse(json_text));
  } catch (const Json::exception& e) {
    // Syntax errors normally return through the check above; this handles library exceptions
    // raised while the tree is built or read.
    return refuse(parser_message(e.what()));
  }
}

std::string shell_config_to_json(const ShellConfig& config) {
  try {
    Json root = Json::object();
    put(root, "productName", config.product_name);
    put(root, "mainBinaryName", config.main_binary_name);
    put(root, "version", config.version);
    root["identifier"] = config.identifier;

    Json app = Json::object();
    Json windows = Json::array();
    for (const auto& window : config.app.windows) windows.push_back(embedded(window));
    app["windows"] = std::move(windows);
    if (const auto& tray = config.app.tray_icon) {
      Json entry = Json::object();
      put(entry, "id", tray->id);
      entry["iconPath"] = tray->icon_path;
      put(entry, "title", tray->title);
      put(entry, "tooltip", tray->tooltip);
      entry["iconAsTemplate"] = tray->icon_as_template;
      entry["menuOnLeftClick"] = tray->menu_on_left_click;
      entry["showMenuOnLeftClick"] = tray->show_menu_on_left_click;
      app["trayIcon"] = std::move(entry);
    }
    app["withGlobalBridge"] = config.app.with_global_bridge;
    Json security = Json::object();
    Json headers = Json::object();
    for (const auto& [name, value] : config.app.security.headers) headers[name] = value;
    security["headers"] = std::move(headers);
    put(security, "csp", config.app.security.csp);
    put(security, "devCsp", config.app.security.dev_csp);
    app["security"] = std::move(security);
    root["app"] = std::move(app);

    if (config.frontend_dist) root["build"] = Json{{"frontendDist", *config.frontend_dist}};

    const BundleConfig& bundle = config.bundle;
    Json bundle_out = Json::object();
    bundle_out["icon"] = list(bundle.icon);
    bundle_out["active"] = bundle.active;
    bundle_out["resources"] = list(bundle.resources);
    bundle_out["targets"] = list(bundle.targets);
    put(bundle_out, "publisher", bundle.publisher);
    if (const auto& settings = bundle.windows) {
      Json windows_out = Json::object();
      put(windows_out, "certificateThumbprint", settings->certificate_thumbprint);
      put(windows_out, "digestAlgorithm", settings->digest_algorithm);
      put(windows_out, "timestampUrl", settings->timestamp_url);
      Json wix = Json::object();
      wix["language"] = list(settings->wix_language);
      put(wix, "template", settings->wix_template);
      windows_out["wix"] = std::move(wix);
      bundle_out["windows"] = std::move(windows_out);
    }
    root["bundle"] = std::move(bundle_out);

    Json plugins = Json::object();
    for (const auto& [name, settings] : config.plugins) plugins[name] = embedded(settings);
    root["plugins"] = std::move(plugins);

    return json::compact_text(root);
  } catch (const Json::exception&) {
    // Not reached: building a tree and writing it with replacement of bad
    // UTF-8 throws nothing of nlohmann's; kept so that nothing can escape.
    return {};
  }
}

}  // namespace dorv::shell
