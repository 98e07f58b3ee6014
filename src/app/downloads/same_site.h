// Whether two addresses belong to one site, as browsers decide it for
// SameSite cookies: the same scheme and the same registrable domain (from
// the public suffix list built into libpsl). An IP address, or a host
// without a registrable domain (a public suffix, "localhost"), is a site of
// its own.
#pragma once

#include <string>

#include "shell/url.h"

namespace dorv {

// The site of `url`: its scheme, "://" and its registrable domain (or its
// whole host when it has none).
std::string site_of(const shell::Url& url);

bool same_site(const shell::Url& a, const shell::Url& b);

}  // namespace dorv
