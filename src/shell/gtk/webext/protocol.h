// The messages between the web process extension and the backend. Both
// sides include this header.
#pragma once

#include <string>
#include <string_view>

#include "base/utf8.h"

namespace dorv::shell::gtk::bridge_protocol {

// A text as a message's string carries it: UTF-8 without NUL, each byte that
// is neither (a stray byte, a NUL) as U+FFFD, so that the whole text arrives.
inline std::string message_text(std::string_view bytes) {
  std::string text;
  for (std::size_t start = 0;;) {
    const std::size_t nul = bytes.find('\0', start);
    text += utf8::to_lossy(bytes.substr(start, nul - start));
    if (nul == std::string_view::npos) return text;
    text += "\xEF\xBF\xBD";
    start = nul + 1;
  }
}

// The bridge function in every frame's global object, which the shell's
// core page-side script (src/shell/api/core.js) calls by this name.
inline constexpr const char* kFunctionName = "__DORV_IPC__";

// The page's call, from a page to its view: (command, arguments as JSON
// text, the origin of the calling document as it was when the document was
// made ("scheme://host[:port]", or "null" for an opaque one), whether its
// frame is the main frame).
inline constexpr const char* kInvoke = "dorv-invoke";
inline constexpr const char* kInvokeType = "(sssb)";

// The answer to kInvoke: (ok, the result as JSON text or the error's text).
inline constexpr const char* kReply = "dorv-reply";
inline constexpr const char* kReplyType = "(bs)";

// Sent by the extension for every page it sets up; the view's answer is a
// kLabel message.
inline constexpr const char* kHello = "dorv-hello";
// The label of the view's window: (label).
inline constexpr const char* kLabel = "dorv-label";
inline constexpr const char* kLabelType = "(s)";

}  // namespace dorv::shell::gtk::bridge_protocol
