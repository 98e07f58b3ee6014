// The user's folders, by the XDG base-directory rules, read from the
// environment at each call.
#pragma once

#include "shell/shell.h"

namespace dorv::shell {

class XdgPathResolver final : public PathResolver {
 public:
  explicit XdgPathResolver(std::string identifier) : identifier_(std::move(identifier)) {}

  Result<std::filesystem::path> data_dir() const override;
  Result<std::filesystem::path> app_data_dir() const override;
  Result<std::filesystem::path> app_config_dir() const override;
  Result<std::filesystem::path> download_dir() const override;
  Result<std::filesystem::path> home_dir() const override;

 private:
  std::string identifier_;
};

}  // namespace dorv::shell
