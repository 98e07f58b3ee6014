// The messages between the web process extension and the backend. Both
// sides include this header; it holds no code. Their strings are UTF-8
// without NUL (utf8::to_lossy_c_text makes a text one).
#pragma once

namespace dorv::shell::gtk::bridge_protocol {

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
