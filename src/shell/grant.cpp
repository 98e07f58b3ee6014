#include "shell/grant.h"

#include "shell/app_origin.h"

namespace dorv::shell {

std::size_t PermissionGrant::entry_count() const {
  std::size_t count = 0;
  for (const auto& [identifier, entries] : allowed_commands) count += entries.size();
  return count;
}

Result<PermissionGrant> compile_grant(std::span<const embedded::GrantCommand> commands) {
  PermissionGrant grant;
  for (const auto& command : commands) {
    // A command listed twice has its entries merged. One listed without entries still gets a key,
    // but check_command refuses it because no entry can match.
    auto& entries = grant.allowed_commands[std::string(command.identifier)];
    for (const auto& source : command.entries) {
      GrantEntry entry;
      entry.context = source.local ? GrantEntry::Context::Local : GrantEntry::Context::Remote;
      if (!source.local) {
        auto pattern = UrlPattern::compile(source.url);
        // One bad pattern fails the whole grant instead of dropping a single entry.
        if (!pattern) return fail(pattern.error());
        entry.remote = std::move(*pattern);
      }
      for (const auto& text : source.windows) {
        auto pattern = GlobPattern::compile(text);
        if (!pattern) return fail(pattern.error());
        entry.windows.push_back(std::move(*pattern));
      }
      for (const auto& text : source.webviews) {
        auto pattern = GlobPattern::compile(text);
        if (!pattern) return fail(pattern.error());
        entry.webviews.push_back(std::move(*pattern));
      }
      entries.push_back(std::move(entry));
    }
  }
  return grant;
}

namespace {

bool any_matches(const std::vector<GlobPattern>& patterns, std::string_view label) {
  for (const auto& p : patterns) {
    if (p.matches(label)) return true;
  }
  return false;
}

bool entry_matches(const GrantEntry& entry, const std::optional<Url>& page, const CallOrigin& origin) {
  // An address that did not parse is neither local nor remote, so no entry matches it. The
  // application's own pages are never matched by remote entries, even where the URL pattern would
  // fit them.
  const bool local_page = page && is_app_url(*page);
  const bool context_ok = entry.context == GrantEntry::Context::Local
                              ? local_page
                              : (page && !local_page && entry.remote && entry.remote->matches(*page));
  if (!context_ok) return false;
  // Either label is enough. An entry with both lists empty matches nobody.
  return any_matches(entry.webviews, origin.webview_label) || any_matches(entry.windows, origin.window_label);
}

Result<void> not_allowed(std::string_view command) {
  return fail("Command " + std::string(command) + " not allowed by ACL");
}

}  // namespace

Result<void> check_command(const PermissionGrant& grant, std::string_view command, const CallOrigin& origin) {
  const bool plugin = command.substr(0, kPluginPrefix.size()) == kPluginPrefix;
  if (!plugin && !grant.app_commands_under_grant) return {};
  if (grant.denied_commands.find(command) != grant.denied_commands.end()) return not_allowed(command);
  auto it = grant.allowed_commands.find(command);
  if (it == grant.allowed_commands.end()) return not_allowed(command);
  std::optional<Url> page;
  if (auto parsed = Url::parse(origin.frame_origin); parsed) page = std::move(*parsed);
  for (const auto& entry : it->second) {
    if (entry_matches(entry, page, origin)) return {};
  }
  return not_allowed(command);
}

}  // namespace dorv::shell
