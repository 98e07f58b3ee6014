#include "app/downloads/same_site.h"

#include <arpa/inet.h>
#include <libpsl.h>

namespace dorv {

namespace {

bool is_ip_address(const std::string& host) {
  unsigned char address[16];
  return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1 ||
         host.find(':') != std::string::npos;
}

std::string registrable_domain(const std::string& host) {
  if (host.empty() || is_ip_address(host)) return host;
  // A trailing dot names the same host.
  std::string name = host.back() == '.' ? host.substr(0, host.size() - 1) : host;
  const psl_ctx_t* list = psl_builtin();
  const char* domain = list ? psl_registrable_domain(list, name.c_str()) : nullptr;
  return domain ? std::string(domain) : name;
}

}  // namespace

std::string site_of(const shell::Url& url) { return url.scheme() + "://" + registrable_domain(url.host()); }

bool same_site(const shell::Url& a, const shell::Url& b) {
  // Hosts of schemes without one (data:, about:) never match anything.
  if (a.host().empty() || b.host().empty()) return false;
  return site_of(a) == site_of(b);
}

}  // namespace dorv
