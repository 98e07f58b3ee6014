// Constant data that the build generates from resources/ and compiles in.
// The generated sources define these; nothing here is read from disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace dorv::embedded {

// Raw RGBA pixels, rows top to bottom, width * 4 bytes a row.
struct Image {
  std::uint32_t width;
  std::uint32_t height;
  std::string_view rgba;
};

// One file of the frontend folder: "/" + its path, and its Brotli bytes.
struct Asset {
  std::string_view key;
  std::string_view brotli;
};

struct AssetFolder {
  std::span<const Asset> assets;
  // "'sha256-...'" for every JavaScript file.
  std::span<const std::string_view> script_hashes;
};

// One entry of the permission grant as the build laid it out.
struct GrantEntry {
  bool local;                                  // local content, else a remote URL pattern
  std::string_view url;                        // the remote URL pattern
  std::span<const std::string_view> windows;   // window label patterns
  std::span<const std::string_view> webviews;  // web-view label patterns
};

struct GrantCommand {
  std::string_view identifier;  // "plugin:<facility>|<command>"
  std::span<const GrantEntry> entries;
};

// A named permission of a facility and the commands it allows or denies.
struct Permission {
  std::string_view name;
  std::span<const std::string_view> allow;
  std::span<const std::string_view> deny;
};

struct PermissionManifest {
  std::string_view name;
  std::span<const std::string_view> default_set;
  std::span<const Permission> permissions;
};

// Defined by the generated sources of the build.
extern const Image kDefaultWindowIcon;
// Every image of the window icon's file, kDefaultWindowIcon among them.
extern const std::span<const Image> kDefaultWindowIconSizes;
extern const Image kTrayIcon;
extern const AssetFolder kFrontendAssets;
extern const std::span<const GrantCommand> kGrant;
extern const std::span<const PermissionManifest> kPermissionManifests;
// The shell configuration text as shipped, and the build's compiled copy.
extern const std::string_view kShellConfigText;
extern const std::string_view kCompiledShellConfig;
// The page-side API scripts of the shell and its facilities (src/shell/api/).
extern const std::string_view kApiScript_core;
extern const std::string_view kApiScript_global_shortcut;
extern const std::string_view kApiScript_http;
extern const std::string_view kApiScript_notification;
extern const std::string_view kApiScript_opener;
extern const std::string_view kApiScript_shell;
extern const std::string_view kApiScript_window_state;
// The application configuration (dorv.json) of the executable; each
// executable defines its own.
extern const std::string_view kDorvConfigText;
// Package manifest fields.
extern const std::string_view kPackageAuthors;
extern const std::string_view kPackageDescription;
extern const std::string_view kPackageName;

}  // namespace dorv::embedded
