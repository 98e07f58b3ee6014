#include "shell/paths.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace dorv::shell {

namespace {

// An empty variable counts as unset, so a returned string has at least one character; absolute_env
// relies on that when it looks at the first.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

// An XDG variable holds an absolute path; anything else is ignored.
std::optional<std::filesystem::path> absolute_env(const char* name) {
  auto value = env(name);
  if (!value || value->front() != '/') return std::nullopt;
  return std::filesystem::path(*value);
}

Result<std::filesystem::path> home() {
  auto value = absolute_env("HOME");
  if (!value)
    return fail(Error("the home folder is not known: HOME is not set to an absolute path", ErrorKind::NotFound));
  return *value;
}

// HOME is consulted only when the variable gives no absolute path, so a valid XDG_DATA_HOME works
// without HOME.
Result<std::filesystem::path> xdg_base(const char* variable, const char* fallback_under_home) {
  if (auto value = absolute_env(variable)) return *value;
  auto h = home();
  if (!h) return fail(h.error());
  return *h / fallback_under_home;
}

// XDG_DOWNLOAD_DIR from the user-dirs file: a line XDG_DOWNLOAD_DIR="$HOME/x"
// or an absolute path in quotes.
std::optional<std::filesystem::path> user_dirs_download(const std::filesystem::path& config_home,
                                                        const std::filesystem::path& home_path) {
  // A file that cannot be opened makes the first getline fail, which ends in nullopt.
  std::ifstream in(config_home / "user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    const std::string key = "XDG_DOWNLOAD_DIR=\"";
    // The length test matters for a line that is just the key: it ends in a quote as well, and the
    // length computed below would wrap. Lines with leading or trailing blanks are skipped.
    if (line.rfind(key, 0) != 0 || line.size() < key.size() + 1 || line.back() != '"') continue;
    std::string value = line.substr(key.size(), line.size() - key.size() - 1);
    if (value.rfind("$HOME", 0) == 0) {
      std::string rest = value.substr(5);
      if (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
      // "$HOME/" alone means the home folder, which does not count.
      if (rest.empty()) return std::nullopt;
      return home_path / rest;
    }
    // Any other value is passed over and the search goes on, so a later line can still decide.
    if (!value.empty() && value.front() == '/') return std::filesystem::path(value);
  }
  return std::nullopt;
}

}  // namespace

Result<std::filesystem::path> XdgPathResolver::data_dir() const { return xdg_base("XDG_DATA_HOME", ".local/share"); }

Result<std::filesystem::path> XdgPathResolver::app_data_dir() const {
  auto base = data_dir();
  if (!base) return base;
  return *base / identifier_;
}

Result<std::filesystem::path> XdgPathResolver::app_config_dir() const {
  auto base = xdg_base("XDG_CONFIG_HOME", ".config");
  if (!base) return base;
  return *base / identifier_;
}

Result<std::filesystem::path> XdgPathResolver::download_dir() const {
  // HOME comes first because both "$HOME/..." values and the "Downloads" fallback need it; without
  // it the call fails even if XDG_CONFIG_HOME is set.
  auto h = home();
  if (!h) return h;
  auto config = xdg_base("XDG_CONFIG_HOME", ".config");
  if (config) {
    if (auto dir = user_dirs_download(*config, *h)) return *dir;
  }
  return *h / "Downloads";
}

Result<std::filesystem::path> XdgPathResolver::home_dir() const { return home(); }

}  // namespace dorv::shell
