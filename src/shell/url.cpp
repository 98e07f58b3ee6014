/*
 * Turns URL text into a Url and back into text. parse cleans the text, lets GLib split it, then
 * applies the extra rules for the schemes in kSpecialSchemes, such as a lower-cased host and a
 * dropped default port. The parts are copied into the Url, and flags record whether the authority,
 * password, query and fragment were present, which to_string needs to tell an absent part from an
 * empty one. A failure ends parse early with an error that quotes the caller's text.
 */
#include "shell/url.h"

#include <glib.h>

#include <array>
#include <memory>

namespace dorv::shell {

namespace {

struct SpecialScheme {
  std::string_view name;
  int default_port;  // -1: none
};

constexpr std::array<SpecialScheme, 6> kSpecialSchemes{{
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
    {"ftp", 21},
    {"file", -1},
}};

// The name must already be lower case, since the comparison is exact. The pointer refers to the
// static table and stays valid; nullptr means that the scheme gets no special rules.
const SpecialScheme* special_scheme(std::string_view scheme) {
  for (const auto& s : kSpecialSchemes) {
    if (s.name == scheme) return &s;
  }
  return nullptr;
}

void lower_ascii(std::string& s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

// Characters a host of a special scheme may not hold (outside IPv6 brackets).
bool has_forbidden_host_char(std::string_view host) {
  // Unsigned, because a UTF-8 byte of 0x80 or more held in a signed char would be negative and
  // count as a control character.
  for (unsigned char c : host) {
    if (c <= 0x20 || c == 0x7F) return true;
    switch (c) {
      case '#': case '%': case '/': case ':': case '<': case '>': case '?':
      case '@': case '[': case '\\': case ']': case '^': case '|':
        return true;
      default:
        break;
    }
  }
  return false;
}

std::string text_or_empty(const char* s) { return s ? std::string(s) : std::string(); }

Unexpected<Error> invalid(std::string_view text, std::string_view reason) {
  return fail("invalid URL \"" + std::string(text) + "\": " + std::string(reason));
}

}  // namespace

Result<Url> Url::parse(std::string_view text) {
  // As the URL standard does first: drop leading and trailing C0 controls
  // and spaces, and every tab and line break.
  std::string_view trimmed = text;
  const auto c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!trimmed.empty() && c0_or_space(trimmed.front())) trimmed.remove_prefix(1);
  while (!trimmed.empty() && c0_or_space(trimmed.back())) trimmed.remove_suffix(1);
  std::string owned;
  owned.reserve(trimmed.size());
  for (char c : trimmed) {
    if (c != '\t' && c != '\n' && c != '\r') owned += c;
  }
  // GLib reads a C string and would stop at an embedded NUL, parsing just the part before it.
  if (owned.size() != std::string::traits_type::length(owned.c_str())) return invalid(text, "contains a NUL byte");

  auto flags = static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_HAS_PASSWORD);
#if GLIB_CHECK_VERSION(2, 68, 0)
  flags = static_cast<GUriFlags>(flags | G_URI_FLAGS_SCHEME_NORMALIZE);
#endif
  GError* error = nullptr;
  // The strings the getters return belong to this GUri, so each is copied into the Url before it
  // is released.
  std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(g_uri_parse(owned.c_str(), flags, &error), &g_uri_unref);
  if (!uri) {
    std::string reason = error ? error->message : "cannot be parsed";
    if (error) g_error_free(error);
    return invalid(text, reason);
  }

  Url url;
  url.scheme_ = text_or_empty(g_uri_get_scheme(uri.get()));
  lower_ascii(url.scheme_);
  const SpecialScheme* special = special_scheme(url.scheme_);

  const char* host = g_uri_get_host(uri.get());
  url.has_authority_ = host != nullptr || (special && special->name == "file");
  url.host_ = text_or_empty(host);
  if (special) {
    lower_ascii(url.host_);
    if (special->name != "file" && url.host_.empty()) return invalid(text, "the host is missing");
    // GLib accepts ':' in a host only between brackets, so such a host is IPv6.
    const bool ipv6 = url.host_.find(':') != std::string::npos;
    if (!ipv6 && has_forbidden_host_char(url.host_)) return invalid(text, "the host holds a forbidden character");
  }

  const int port = g_uri_get_port(uri.get());
  // A negative port means none was given. For "https", 443 is dropped while 8443 is kept; other
  // schemes keep whatever port they name.
  if (port >= 0 && !(special && port == special->default_port)) url.port_ = static_cast<std::uint16_t>(port);

  url.username_ = text_or_empty(g_uri_get_user(uri.get()));
  const char* password = g_uri_get_password(uri.get());
  url.has_password_ = password != nullptr;
  url.password_ = text_or_empty(password);

  url.path_ = text_or_empty(g_uri_get_path(uri.get()));
  if (special && url.path_.empty()) url.path_ = "/";

  const char* query = g_uri_get_query(uri.get());
  url.has_query_ = query != nullptr;
  url.query_ = text_or_empty(query);
  const char* fragment = g_uri_get_fragment(uri.get());
  url.has_fragment_ = fragment != nullptr;
  url.fragment_ = text_or_empty(fragment);
  return url;
}

std::string Url::to_string() const {
  std::string out = scheme_ + ":";
  if (has_authority_) {
    out += "//";
    if (!username_.empty() || has_password_) {
      out += username_;
      if (has_password_) out += ":" + password_;
      out += "@";
    }
    // The host is stored without brackets, so a ":" in it shows that they must be put back: "::1"
    // with port 8080 becomes "[::1]:8080".
    if (host_.find(':') != std::string::npos) {
      // An IPv6 address; a zone identifier's '%' is written encoded.
      out += "[";
      for (char c : host_) {
        if (c == '%') {
          out += "%25";
        } else {
          out += c;
        }
      }
      out += "]";
    } else {
      out += host_;
    }
    if (port_) out += ":" + std::to_string(*port_);
  }
  out += path_;
  // The flags keep "/a?" distinct from "/a", although query_ is empty in both.
  if (has_query_) out += "?" + query_;
  if (has_fragment_) out += "#" + fragment_;
  return out;
}

}  // namespace dorv::shell
