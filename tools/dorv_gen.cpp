// dorv_gen: the build's generator of constant data.
//
//   dorv_gen embed OUT.cpp SYMBOL FILE...    the files' bytes, joined in order, as a string_view
//   dorv_gen icon OUT.cpp SYMBOL FILE        a PNG, or an ICO's first image, as RGBA
//   dorv_gen icons OUT.cpp SYMBOL FILE       the same, and every image of the file as
//                                            SYMBOL + "Sizes"
//   dorv_gen assets OUT.cpp SYMBOL DIR       a frontend folder: Brotli bytes and script hashes
//   dorv_gen grant OUT.cpp CAPABILITY PERMISSIONS
//                                            the permission grant and manifests
//   dorv_gen ico-sizes OUTDIR FILE           each PNG image of an ICO as OUTDIR/SIZExSIZE.png
//   dorv_gen shellconf OUT.cpp CONFIG BUILD_PATCH PACKAGE
//                                            the shell configuration text, its compiled copy
//                                            and the package information
//
// SYMBOL is a name in namespace dorv::embedded. Outputs are only rewritten
// when their content changes.
#include <brotli/encode.h>
#include <glib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "emit.h"
#include "shell/image_decode.h"
#include "shell/shell_config.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace dorv::tools {
namespace {

int die(const std::string& message) {
  std::cerr << "dorv_gen: " << message << "\n";
  return 1;
}

std::string wrap(std::string_view generator, const std::string& body) {
  return generated_header(generator) + "namespace dorv::embedded {\n\n" + body + "\n}  // namespace dorv::embedded\n";
}

bool finish(const std::string& out_path, const std::string& content) {
  if (!write_if_changed(out_path, content)) {
    std::cerr << "dorv_gen: cannot write " << out_path << "\n";
    return false;
  }
  return true;
}

int embed(const std::string& out, const std::string& symbol, const std::vector<std::string>& paths) {
  std::string joined;
  for (const auto& path : paths) {
    auto bytes = read_file(path);
    if (!bytes) return die("cannot read " + path);
    joined += *bytes;
  }
  return finish(out, wrap("embed", "extern const std::string_view " + symbol + ";\nconst std::string_view " + symbol +
                                       " = " + string_view_literal(joined) + ";\n"))
             ? 0
             : 1;
}

int icon(const std::string& out, const std::string& symbol, const std::string& path) {
  auto bytes = read_file(path);
  if (!bytes) return die("cannot read " + path);
  auto image = shell::decode_image(*bytes);
  if (!image) return die(path + ": " + image.error().message);
  std::string body = "const Image " + symbol + "{" + std::to_string(image->width) + ", " +
                     std::to_string(image->height) + ", " + string_view_literal(image->rgba) + "};\n";
  return finish(out, wrap("icon", body)) ? 0 : 1;
}

// The first image is SYMBOL; every image, the first among them, is listed in
// SYMBOL + "Sizes", so that each image's pixels are compiled in once.
int icons(const std::string& out, const std::string& symbol, const std::string& path) {
  auto bytes = read_file(path);
  if (!bytes) return die("cannot read " + path);
  auto images = shell::decode_images(*bytes);
  if (!images) return die(path + ": " + images.error().message);
  std::string body = "namespace {\n\nconstexpr Image kImages[] = {\n";
  for (const auto& image : *images) {
    body += "    {" + std::to_string(image.width) + ", " + std::to_string(image.height) + ", " +
            string_view_literal(image.rgba) + "},\n";
  }
  body += "};\n\n}  // namespace\n\n";
  body += "extern const Image " + symbol + ";\nconst Image " + symbol + " = kImages[0];\n";
  body += "extern const std::span<const Image> " + symbol + "Sizes;\nconst std::span<const Image> " + symbol +
          "Sizes{kImages};\n";
  return finish(out, wrap("icons", body)) ? 0 : 1;
}

// The desktop's icon theme wants one PNG per size: the ICO's PNG entries are
// written out as they are.
int ico_sizes(const std::string& out_dir, const std::string& path) {
  auto bytes = read_file(path);
  if (!bytes) return die("cannot read " + path);
  const std::string_view ico = *bytes;
  auto le = [&](std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(ico[at + static_cast<std::size_t>(i)]);
    return v;
  };
  if (ico.size() < 6 || le(0, 2) != 0 || le(2, 2) != 1) return die(path + " is not an ICO file");
  const std::uint32_t count = le(4, 2);
  if (ico.size() < 6 + 16 * static_cast<std::size_t>(count)) return die(path + ": directory is truncated");
  std::error_code ec;
  fs::create_directories(out_dir, ec);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t entry = 6 + 16 * static_cast<std::size_t>(i);
    const std::uint32_t size = le(entry + 8, 4), offset = le(entry + 12, 4);
    if (offset > ico.size() || size > ico.size() - offset) return die(path + ": image lies outside the file");
    const std::string_view data = ico.substr(offset, size);
    if (data.substr(0, 4) != "\x89PNG") continue;  // only PNG entries make theme icons
    auto image = shell::decode_png(data);
    if (!image) return die(path + ": " + image.error().message);
    const std::string name = std::to_string(image->width) + "x" + std::to_string(image->height) + ".png";
    if (!write_if_changed((fs::path(out_dir) / name).string(), std::string(data))) return die("cannot write " + name);
  }
  return 0;
}

Result<std::string> brotli_compress(std::string_view input) {
  std::string output(BrotliEncoderMaxCompressedSize(input.size()), '\0');
  std::size_t size = output.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, input.size(),
                             reinterpret_cast<const std::uint8_t*>(input.data()), &size,
                             reinterpret_cast<std::uint8_t*>(output.data()))) {
    return fail("Brotli compression failed");
  }
  output.resize(size);
  return output;
}

// "'sha256-" + Base64 of the SHA-256 digest + "'".
std::string script_hash(std::string_view content) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(content.data()), static_cast<gssize>(content.size()));
  guint8 digest[32];
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  gchar* base64 = g_base64_encode(digest, length);
  std::string hash = std::string("'sha256-") + base64 + "'";
  g_free(base64);
  return hash;
}

int assets(const std::string& out, const std::string& symbol, const std::string& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return die("not a folder: " + dir);
  std::vector<std::pair<std::string, fs::path>> files;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    files.emplace_back("/" + fs::relative(it->path(), dir).generic_string(), it->path());
  }
  if (ec) return die("cannot walk " + dir + ": " + ec.message());
  std::sort(files.begin(), files.end());

  std::string body = "namespace {\nconst Asset kAssetList[] = {\n";
  std::vector<std::string> hashes;
  for (const auto& [key, path] : files) {
    auto content = read_file(path.string());
    if (!content) return die("cannot read " + path.string());
    auto compressed = brotli_compress(*content);
    if (!compressed) return die(compressed.error().message);
    body += "  {" + string_view_literal(key) + ",\n   " + string_view_literal(*compressed) + "},\n";
    const auto ext = path.extension();
    if (ext == ".js" || ext == ".mjs") hashes.push_back(script_hash(*content));
  }
  if (files.empty()) body += "  {std::string_view{}, std::string_view{}},\n";
  body += "};\nconst std::string_view kHashList[] = {\n";
  for (const auto& h : hashes) body += "  " + string_view_literal(h) + ",\n";
  if (hashes.empty()) body += "  std::string_view{},\n";
  body += "};\n}  // namespace\n\n";
  body += "const AssetFolder " + symbol + "{std::span<const Asset>(kAssetList, " + std::to_string(files.size()) +
          "), std::span<const std::string_view>(kHashList, " + std::to_string(hashes.size()) + ")};\n";
  return finish(out, wrap("assets", body)) ? 0 : 1;
}

std::optional<json> read_json(const std::string& path, std::string& error) {
  auto text = read_file(path);
  if (!text) {
    error = "cannot read " + path;
    return std::nullopt;
  }
  json value = json::parse(*text, nullptr, false);
  if (value.is_discarded()) {
    error = path + " is not valid JSON";
    return std::nullopt;
  }
  return value;
}

std::string string_list(const std::string& name, const std::vector<std::string>& values) {
  std::string out = "const std::string_view " + name + "[] = {";
  for (const auto& v : values) out += string_view_literal(v) + ", ";
  if (values.empty()) out += "std::string_view{}";
  return out + "};\n";
}

std::string span_of(const std::string& type, const std::string& name, std::size_t count) {
  return "std::span<const " + type + ">(" + name + ", " + std::to_string(count) + ")";
}

// Permission "allow-start-dragging" for command "start_dragging".
std::string permission_suffix(std::string command) {
  std::replace(command.begin(), command.end(), '_', '-');
  return command;
}

struct Manifest {
  std::vector<std::string> commands;
  std::vector<std::string> default_set;  // permission references, "allow-x" or "other:default"
};

// The grant: every command that a permission of the capability allows gets,
// per permission, a local entry (when the capability allows local content)
// and one remote entry per remote URL pattern, in the order met.
int grant(const std::string& out, const std::string& capability_path, const std::string& permissions_path) {
  std::string error;
  auto capability = read_json(capability_path, error);
  if (!capability) return die(error);
  auto permissions = read_json(permissions_path, error);
  if (!permissions) return die(error);

  std::map<std::string, Manifest> manifests;
  try {
    for (const auto& [name, value] : permissions->items()) {
      Manifest m;
      m.commands = value.value("commands", std::vector<std::string>{});
      m.default_set = value.value("default", std::vector<std::string>{});
      manifests.emplace(name, std::move(m));
    }
  } catch (const json::exception& e) {
    return die(permissions_path + ": " + e.what());
  }

  struct Entry {
    bool local;
    std::string url;
  };
  std::map<std::string, std::vector<Entry>> allowed;
  std::vector<std::string> windows, webviews, remote_urls;
  bool local = false;
  try {
    windows = capability->value("windows", std::vector<std::string>{});
    webviews = capability->value("webviews", std::vector<std::string>{});
    local = capability->value("local", false);
    if (capability->contains("remote"))
      remote_urls = capability->at("remote").value("urls", std::vector<std::string>{});
  } catch (const json::exception& e) {
    return die(capability_path + ": " + e.what());
  }

  // Resolves "manifest:permission" to the commands it allows.
  std::function<bool(const std::string&, std::vector<std::string>&, int)> resolve =
      [&](const std::string& reference, std::vector<std::string>& commands, int depth) -> bool {
    if (depth > 8) return false;
    const auto colon = reference.rfind(':');
    if (colon == std::string::npos) return false;
    const std::string manifest_name = reference.substr(0, colon);
    const std::string permission = reference.substr(colon + 1);
    auto it = manifests.find(manifest_name);
    if (it == manifests.end()) return false;
    if (permission == "default") {
      for (const auto& member : it->second.default_set) {
        const std::string full = member.find(':') == std::string::npos ? manifest_name + ":" + member : member;
        if (!resolve(full, commands, depth + 1)) return false;
      }
      return true;
    }
    for (const auto& command : it->second.commands) {
      if (permission == "allow-" + permission_suffix(command)) {
        const std::string facility = manifest_name.rfind("core:", 0) == 0 ? manifest_name.substr(5) : manifest_name;
        commands.push_back("plugin:" + facility + "|" + command);
        return true;
      }
    }
    return false;
  };

  for (const auto& reference : capability->value("permissions", std::vector<std::string>{})) {
    std::vector<std::string> commands;
    if (!resolve(reference, commands, 0)) return die("unknown permission " + reference);
    for (const auto& identifier : commands) {
      auto& entries = allowed[identifier];
      if (local) entries.push_back({true, ""});
      for (const auto& url : remote_urls) entries.push_back({false, url});
    }
  }

  std::string body = "namespace {\n";
  body += string_list("kWindows", windows);
  body += string_list("kWebviews", webviews);
  const std::string windows_span = span_of("std::string_view", "kWindows", windows.size());
  const std::string webviews_span = span_of("std::string_view", "kWebviews", webviews.size());
  std::size_t index = 0;
  std::string commands = "const GrantCommand kCommands[] = {\n";
  for (const auto& [identifier, entries] : allowed) {
    const std::string name = "kEntries" + std::to_string(index++);
    body += "const GrantEntry " + name + "[] = {\n";
    for (const auto& e : entries) {
      body += std::string("  {") + (e.local ? "true" : "false") + ", " + string_view_literal(e.url) + ", " +
              windows_span + ", " + webviews_span + "},\n";
    }
    body += "};\n";
    commands += "  {" + string_view_literal(identifier) + ", " + span_of("GrantEntry", name, entries.size()) + "},\n";
  }
  body += commands + "};\n";

  std::string manifest_list = "const PermissionManifest kManifests[] = {\n";
  index = 0;
  for (const auto& [name, manifest] : manifests) {
    const std::string prefix = "kManifest" + std::to_string(index++);
    std::vector<std::string> defaults;
    for (const auto& member : manifest.default_set) defaults.push_back(member);
    body += string_list(prefix + "Default", defaults);
    std::string perms = "const Permission " + prefix + "Permissions[] = {\n";
    std::size_t c = 0;
    for (const auto& command : manifest.commands) {
      const std::string cmd_list = prefix + "Command" + std::to_string(c++);
      body += string_list(cmd_list, {command});
      const std::string one = span_of("std::string_view", cmd_list, 1);
      const std::string none = "std::span<const std::string_view>{}";
      perms += "  {" + string_view_literal("allow-" + permission_suffix(command)) + ", " + one + ", " + none + "},\n";
      perms += "  {" + string_view_literal("deny-" + permission_suffix(command)) + ", " + none + ", " + one + "},\n";
    }
    if (manifest.commands.empty()) perms += "  {std::string_view{}, {}, {}},\n";
    body += perms + "};\n";
    manifest_list += "  {" + string_view_literal(name) + ", " +
                     span_of("std::string_view", prefix + "Default", defaults.size()) + ", " +
                     span_of("Permission", prefix + "Permissions", manifest.commands.size() * 2) + "},\n";
  }
  body += manifest_list + "};\n}  // namespace\n\n";
  body += "const std::span<const GrantCommand> kGrant{kCommands};\n";
  body += "const std::span<const PermissionManifest> kPermissionManifests{kManifests};\n";
  return finish(out, wrap("grant", body)) ? 0 : 1;
}

// The compiled copy of the shell configuration is the shipped text with the
// build's patch applied (RFC 7386: it adds the declared tray and drops the
// packaging settings), read and written by the shell's own reader.
int shellconf(const std::string& out, const std::string& config_path, const std::string& patch_path,
              const std::string& package_path) {
  auto text = read_file(config_path);
  if (!text) return die("cannot read " + config_path);
  if (auto shipped = shell::read_shell_config(*text); !shipped)
    return die(config_path + ": " + shipped.error().message);
  std::string error;
  auto patch = read_json(patch_path, error);
  if (!patch) return die(error);
  auto package = read_json(package_path, error);
  if (!package) return die(error);

  json merged = json::parse(*text);
  merged.merge_patch(*patch);
  auto compiled = shell::read_shell_config(merged.dump());
  if (!compiled) return die("compiled shell configuration: " + compiled.error().message);

  std::string authors, description, name;
  try {
    for (const auto& author : package->at("authors")) {
      if (!authors.empty()) authors += ":";
      authors += author.get<std::string>();
    }
    description = package->at("description").get<std::string>();
    name = package->at("name").get<std::string>();
  } catch (const json::exception& e) {
    return die(package_path + ": " + e.what());
  }

  std::string body;
  body += "const std::string_view kShellConfigText = " + string_view_literal(*text) + ";\n";
  body +=
      "const std::string_view kCompiledShellConfig = " + string_view_literal(shell::shell_config_to_json(*compiled)) +
      ";\n";
  body += "const std::string_view kPackageAuthors = " + string_view_literal(authors) + ";\n";
  body += "const std::string_view kPackageDescription = " + string_view_literal(description) + ";\n";
  body += "const std::string_view kPackageName = " + string_view_literal(name) + ";\n";
  return finish(out, wrap("shellconf", body)) ? 0 : 1;
}

}  // namespace
}  // namespace dorv::tools

int main(int argc, char** argv) {
  using namespace dorv::tools;
  const std::vector<std::string> args(argv + 1, argv + argc);
  const std::string command = args.empty() ? "" : args[0];
  if (command == "embed" && args.size() >= 4) return embed(args[1], args[2], {args.begin() + 3, args.end()});
  if (command == "icon" && args.size() == 4) return icon(args[1], args[2], args[3]);
  if (command == "icons" && args.size() == 4) return icons(args[1], args[2], args[3]);
  if (command == "assets" && args.size() == 4) return assets(args[1], args[2], args[3]);
  if (command == "grant" && args.size() == 4) return grant(args[1], args[2], args[3]);
  if (command == "ico-sizes" && args.size() == 3) return ico_sizes(args[1], args[2]);
  if (command == "shellconf" && args.size() == 5) return shellconf(args[1], args[2], args[3], args[4]);
  std::cerr << "usage: dorv_gen embed OUT SYMBOL FILE... | icon|icons|assets OUT SYMBOL INPUT | grant OUT CAPABILITY "
               "PERMISSIONS | "
               "shellconf OUT CONFIG PATCH PACKAGE\n";
  return 2;
}
