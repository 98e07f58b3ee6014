// Absolute URL texts and how a web browser reads them: the text it gives for
// the parsed URL, or nullptr when it refuses the text. The URL type's unit
// test holds the type to this table, and the engine test holds WebKit's own
// URL parser to it, so the table is what the shipped web view does.
#pragma once

namespace dorv::testing {

struct UrlCase {
  const char* text;
  const char* href;  // nullptr: not a URL
};

inline constexpr UrlCase kUrlCases[] = {
    // Escapes stay as written, also malformed ones and those of unreserved
    // characters; the case of their digits is kept.
    {"https://h.example/?q=100%", "https://h.example/?q=100%"},
    {"https://h.example/#a%", "https://h.example/#a%"},
    {"https://h.example/%zz/%", "https://h.example/%zz/%"},
    {"https://h.example/a%7eb%2f?%41#%3c", "https://h.example/a%7eb%2f?%41#%3c"},
    {"http://h.example/?%zz#%", "http://h.example/?%zz#%"},
    // What each component may not hold as it is, percent-encoded.
    {"https://h.example/a b\"<>`{}^|", "https://h.example/a%20b%22%3C%3E%60%7B%7D%5E|"},
    {"https://h.example/?a b\"<>`{}^|'", "https://h.example/?a%20b%22%3C%3E`{}^|%27"},
    {"dorv://localhost/?a'", "dorv://localhost/?a'"},
    {"https://h.example/#a b\"<>`{}^|'", "https://h.example/#a%20b%22%3C%3E%60{}^|'"},
    {"https://h.example/\xC3\xA9?\xC3\xA9#\xC3\xA9", "https://h.example/%C3%A9?%C3%A9#%C3%A9"},
    {"http://user name:p@ss:w@h.example/", "http://user%20name:p%40ss%3Aw@h.example/"},
    {"https://user:@h.example/", "https://user@h.example/"},
    {"https://:pw@h.example/", "https://:pw@h.example/"},
    {"http://@h.example/", "http://h.example/"},
    // Special schemes: slashes missing, doubled or written as "\".
    {"http:127.0.0.1:8765/x", "http://127.0.0.1:8765/x"},
    {"http:\\\\127.0.0.1:8765\\x\\y", "http://127.0.0.1:8765/x/y"},
    {"https:/h.example/x", "https://h.example/x"},
    {"https:////h.example/x", "https://h.example/x"},
    {"http://h.example\\x?a\\b#c\\d", "http://h.example/x?a\\b#c\\d"},
    // The host: lower case, internationalised names in their ASCII form,
    // escapes decoded, IPv4 numbers in every form, IPv6 in its shortest.
    {"HTTPS://Games.EXAMPLE.com/Play", "https://games.example.com/Play"},
    {"http://\xC3\x89XAMPLE.com./", "http://xn--xample-9ua.com./"},
    {"http://fa\xC3\x9F.de/", "http://xn--fa-hia.de/"},
    {"http://%41.com/", "http://a.com/"},
    {"http://0x7f.1/", "http://127.0.0.1/"},
    {"http://017700000001/", "http://127.0.0.1/"},
    {"http://4294967295/", "http://255.255.255.255/"},
    {"http://1.2.3.4./", "http://1.2.3.4/"},
    {"http://[0:0:0:0:0:0:0:1]:8080/", "http://[::1]:8080/"},
    {"http://[1:0:0:2::3:0]/", "http://[1::2:0:0:3:0]/"},
    {"http://[::ffff:1.2.3.4]/", "http://[::ffff:102:304]/"},
    // Default ports go; others stay.
    {"https://h.example:443/", "https://h.example/"},
    {"http://h.example:0080/", "http://h.example/"},
    {"https://h.example:80/", "https://h.example:80/"},
    {"ws://h.example:80/", "ws://h.example/"},
    {"dorv://localhost:80/", "dorv://localhost:80/"},
    {"http://h.example:/", "http://h.example/"},
    // Dot segments, also escaped ones.
    {"http://h.example/a/./b/../c", "http://h.example/a/c"},
    {"http://h.example/.%2e/%2E/x", "http://h.example/x"},
    {"http://h.example/..%2e/a", "http://h.example/..%2e/a"},
    {"http://h.example/a/../../..", "http://h.example/"},
    // Other schemes: an opaque path or an opaque host, case kept.
    {"DORV://LocalHost/index.html", "dorv://LocalHost/index.html"},
    {"about:blank?x#top", "about:blank?x#top"},
    {"data:text/html,<p>a b</p>", "data:text/html,<p>a b</p>"},
    {"blob:https://h.example/5e1d", "blob:https://h.example/5e1d"},
    {"mailto:a@b.example", "mailto:a@b.example"},
    {"javascript:void(0) ", "javascript:void(0)"},
    {"foo:a b ?c", "foo:a b%20?c"},
    {"foo://\xC3\xA9/", "foo://%C3%A9/"},
    {"web+demo:/.//not-a-host/", "web+demo:/.//not-a-host/"},
    {"file:///tmp/x", "file:///tmp/x"},
    {"file://localhost/tmp/x", "file:///tmp/x"},
    {"file:c:\\x", "file:///c:/x"},
    // Not URLs.
    {"", nullptr},
    {"not a url", nullptr},
    {"/relative/path", nullptr},
    {"//h.example/", nullptr},
    {"http://", nullptr},
    {"https:", nullptr},
    {"http:/", nullptr},
    {"http://a:b@/", nullptr},
    {"https://h.example:65536/", nullptr},
    {"https://h.example:8x/", nullptr},
    {"https://a b/", nullptr},
    {"https://h%2Fx/", nullptr},
    {"http://%zz/", nullptr},
    {"https://[::1/", nullptr},
    {"http://[::1]x/", nullptr},
    {"http://[1::2::3]/", nullptr},
    {"http://[fe80::1%25eth0]/", nullptr},
    {"http://1.2.3.4.5/", nullptr},
    {"http://1.2.3.256/", nullptr},
    {"http://foo.09/", nullptr},
    {"http://xn--a/", nullptr},
    {"foo://a<b/", nullptr},
};

}  // namespace dorv::testing
