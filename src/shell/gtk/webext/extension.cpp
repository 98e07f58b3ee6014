// The web process side of the page-side bridge. In every frame's global
// object it defines one native function,
//
//   window.__DORV_IPC__(command, argsJson) -> Promise<resultJson>
//
// which sends the call to the frame's web view as a user message carrying
// the origin of the document whose global object holds the function and
// whether its frame is the main frame, and settles the promise from the
// view's reply: resolved with the result's JSON text, or rejected with an
// Error whose message is the error's text. The function's `label` property
// reads the label of the window that shows the page.
//
// A document's origin is fixed when its global object is made, before any of
// its scripts run; its frame's address may name another document by the time
// the document calls (a navigation that has not committed yet), so it is
// never read at call time.
//
// The extension keeps only weak references to frames and page identifiers;
// a call's resolve and reject functions are held just until its reply.
#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "shell/gtk/gobject_ref.h"
#include "shell/gtk/webext/protocol.h"

namespace {

namespace protocol = dorv::shell::gtk::bridge_protocol;
using dorv::shell::gtk::GObjectRef;

struct Extension {
  WebKitWebExtension* extension = nullptr;
  // The window label of each page, once its view has told it.
  std::map<guint64, std::string> labels;
};

Extension& state() {
  static Extension instance;
  return instance;
}

// What a document's bridge function knows of its document.
struct FrameBinding {
  GWeakRef frame;
  guint64 page_id = 0;
  // The document's origin, "null" when it is opaque or not its own.
  std::string origin;
  bool main_frame = false;
};

void free_binding(gpointer data) {
  auto* binding = static_cast<FrameBinding*>(data);
  g_weak_ref_clear(&binding->frame);
  delete binding;
}

// A call waiting for its reply.
struct PendingCall {
  GObjectRef<JSCValue> resolve;
  GObjectRef<JSCValue> reject;
};

void keep_settlers(JSCValue* resolve, JSCValue* reject, gpointer data) {
  auto* call = static_cast<PendingCall*>(data);
  call->resolve = GObjectRef<JSCValue>::retain(resolve);
  call->reject = GObjectRef<JSCValue>::retain(reject);
}

// An Error of the context's own realm, so that the page's `instanceof Error`
// holds in the frame that called.
GObjectRef<JSCValue> make_error(JSCContext* context, const char* message) {
  auto constructor = GObjectRef<JSCValue>::adopt(jsc_context_get_value(context, "Error"));
  GObjectRef<JSCValue> error;
  if (jsc_value_is_constructor(constructor.get())) {
    error =
        GObjectRef<JSCValue>::adopt(jsc_value_constructor_call(constructor.get(), G_TYPE_STRING, message, G_TYPE_NONE));
  }
  jsc_context_clear_exception(context);
  return error ? std::move(error) : GObjectRef<JSCValue>::adopt(jsc_value_new_string(context, message));
}

// Settles the call and frees it.
void settle(PendingCall* call, bool ok, const char* text) {
  std::unique_ptr<PendingCall> done(call);
  JSCContext* context = jsc_value_get_context(call->reject.get());
  auto argument = ok ? GObjectRef<JSCValue>::adopt(jsc_value_new_string(context, text)) : make_error(context, text);
  JSCValue* settler = ok ? call->resolve.get() : call->reject.get();
  auto returned =
      GObjectRef<JSCValue>::adopt(jsc_value_function_call(settler, JSC_TYPE_VALUE, argument.get(), G_TYPE_NONE));
  jsc_context_clear_exception(context);
}

PendingCall* new_promise(JSCContext* context, JSCValue** promise) {
  auto* call = new PendingCall;
  *promise = jsc_value_new_promise(context, keep_settlers, call);
  return call;
}

JSCValue* rejected(JSCContext* context, const char* message) {
  JSCValue* promise = nullptr;
  PendingCall* call = new_promise(context, &promise);
  settle(call, false, message);
  return promise;
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<PendingCall*>(data);
  GError* error = nullptr;
  auto reply = GObjectRef<WebKitUserMessage>::adopt(
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error));
  if (!reply) {
    std::string text = std::string("the native side did not answer: ") + (error ? error->message : "no reply");
    if (error) g_error_free(error);
    settle(call, false, text.c_str());
    return;
  }
  GVariant* parameters = webkit_user_message_get_parameters(reply.get());
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(protocol::kReplyType))) {
    settle(call, false, "the native side sent a malformed answer");
    return;
  }
  // The text is borrowed from the reply, which outlives the settling.
  gboolean ok = FALSE;
  const char* text = nullptr;
  g_variant_get(parameters, "(b&s)", &ok, &text);
  settle(call, ok, text);
}

// The text of a JSON string literal as JavaScriptCore writes one (a string's
// JSON text): escapes decoded, an escaped lone surrogate as U+FFFD.
std::string json_string_text(std::string_view json) {
  std::string text;
  const auto hex4 = [&](std::size_t at) -> long {
    if (at + 4 > json.size()) return -1;
    char digits[5] = {json[at], json[at + 1], json[at + 2], json[at + 3], 0};
    char* end = nullptr;
    const long value = std::strtol(digits, &end, 16);
    return end == digits + 4 ? value : -1;
  };
  for (std::size_t i = 1; i + 1 < json.size(); ++i) {
    if (json[i] != '\\') {
      text += json[i];
      continue;
    }
    const char escape = json[++i];
    if (escape != 'u') {
      static constexpr std::string_view kFrom = "bfnrt", kTo = "\b\f\n\r\t";
      const auto at = kFrom.find(escape);
      text += at == std::string_view::npos ? escape : kTo[at];
      continue;
    }
    long unit = hex4(i + 1);
    i += 4;
    if (unit >= 0xD800 && unit <= 0xDBFF && json.substr(i + 1, 2) == "\\u") {
      const long low = hex4(i + 3);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        i += 6;
      }
    }
    dorv::utf8::append(text, unit < 0 || (unit >= 0xD800 && unit <= 0xDFFF) ? 0xFFFD : static_cast<char32_t>(unit));
  }
  return text;
}

// A page's string, whole, as a message carries it. JavaScriptCore's UTF-8
// text of a string ends at a NUL or a lone surrogate; its JSON text escapes
// both and keeps the rest, so the string is read from that.
std::string text_of(JSCValue* value) {
  char* json = jsc_value_to_json(value, 0);
  std::string text = json ? json_string_text(json) : std::string();
  g_free(json);
  return dorv::utf8::to_lossy_c_text(text);
}

// The bridge function: (command, argsJson) -> Promise.
JSCValue* call_bridge(GPtrArray* arguments, gpointer data) {
  auto* binding = static_cast<FrameBinding*>(data);
  JSCContext* context = jsc_context_get_current();

  auto frame = GObjectRef<WebKitFrame>::adopt(static_cast<WebKitFrame*>(g_weak_ref_get(&binding->frame)));
  if (!frame) return rejected(context, "the frame of this page bridge is gone");
  // A function kept from a document that its frame has since left is
  // refused: that document is gone.
  auto current = GObjectRef<JSCContext>::adopt(webkit_frame_get_js_context(frame.get()));
  if (current.get() != context) {
    return rejected(context, "this page bridge belongs to a document that its frame has left");
  }
  WebKitWebPage* page = webkit_web_extension_get_page(state().extension, binding->page_id);
  if (!page) return rejected(context, "the page of this page bridge is gone");

  if (arguments->len < 1 || !jsc_value_is_string(JSC_VALUE(g_ptr_array_index(arguments, 0)))) {
    return rejected(context, "the command name must be a string");
  }
  const std::string command = text_of(JSC_VALUE(g_ptr_array_index(arguments, 0)));
  std::string args_json = "{}";
  if (arguments->len >= 2) {
    JSCValue* args = JSC_VALUE(g_ptr_array_index(arguments, 1));
    if (jsc_value_is_string(args)) {
      args_json = text_of(args);
    } else if (!jsc_value_is_undefined(args) && !jsc_value_is_null(args)) {
      return rejected(context, "the arguments must be a JSON text");
    }
  }
  JSCValue* promise = nullptr;
  PendingCall* call = new_promise(context, &promise);
  GVariant* parameters = g_variant_new(protocol::kInvokeType, command.c_str(), args_json.c_str(),
                                       binding->origin.c_str(), binding->main_frame);
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(protocol::kInvoke, parameters), nullptr, on_reply,
                                       call);
  return promise;
}

char* read_label(gpointer data) {
  const auto page_id = *static_cast<guint64*>(data);
  auto it = state().labels.find(page_id);
  return it == state().labels.end() ? nullptr : g_strdup(it->second.c_str());
}

// "scheme://host[:port]" of an address with a host of its own, as WebKit
// writes addresses (lower case, no default port); else nothing.
std::optional<std::string> origin_of_address(std::string_view address) {
  const auto colon = address.find(':');
  if (colon == std::string_view::npos || colon == 0 || address.substr(colon + 1, 2) != "//") return std::nullopt;
  for (char c : address.substr(0, colon)) {
    if (!g_ascii_isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  const auto start = colon + 3;
  std::string_view authority = address.substr(start, address.find_first_of("/?#", start) - start);
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.empty() || authority.front() == ':') return std::nullopt;
  return std::string(address.substr(0, colon + 3)) + std::string(authority);
}

// The origin of the document whose global object was just made, before any
// of its scripts has run: its address's origin, when the document itself
// reports that same origin. A document whose origin is opaque (a sandboxed
// one) or not its address's (about:blank, about:srcdoc, data:, blob:) gets
// "null": it never borrows the origin of the page that made it.
std::string document_origin(WebKitFrame* frame, JSCValue* global) {
  const char* address = webkit_frame_get_uri(frame);
  if (!address || !g_utf8_validate(address, -1, nullptr)) return "null";
  auto origin = origin_of_address(address);
  if (!origin) return "null";
  auto reported = GObjectRef<JSCValue>::adopt(jsc_value_object_get_property(global, "origin"));
  char* text = reported && jsc_value_is_string(reported.get()) ? jsc_value_to_string(reported.get()) : nullptr;
  const bool opaque = !text || std::string_view(text) != *origin;
  g_free(text);
  return opaque ? "null" : *origin;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  auto context = GObjectRef<JSCContext>::adopt(webkit_frame_get_js_context_for_script_world(frame, world));
  auto global = GObjectRef<JSCValue>::adopt(jsc_context_get_global_object(context.get()));
  auto* binding = new FrameBinding;
  g_weak_ref_init(&binding->frame, frame);
  binding->page_id = webkit_web_page_get_id(page);
  binding->origin = document_origin(frame, global.get());
  binding->main_frame = webkit_frame_is_main_frame(frame);
  jsc_context_clear_exception(context.get());
  auto function = GObjectRef<JSCValue>::adopt(jsc_value_new_function_variadic(
      context.get(), protocol::kFunctionName, G_CALLBACK(call_bridge), binding, free_binding, JSC_TYPE_VALUE));
  jsc_value_object_define_property_accessor(function.get(), "label", JSC_VALUE_PROPERTY_CONFIGURABLE, G_TYPE_STRING,
                                            G_CALLBACK(read_label), nullptr, new guint64(binding->page_id),
                                            [](gpointer p) { delete static_cast<guint64*>(p); });
  // Neither enumerable nor writable; configurable, so that the frame's next
  // document can get its own.
  jsc_value_object_define_property_data(global.get(), protocol::kFunctionName, JSC_VALUE_PROPERTY_CONFIGURABLE,
                                        function.get());
  jsc_context_clear_exception(context.get());
}

void on_label(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<guint64> page_id(static_cast<guint64*>(data));
  auto reply = GObjectRef<WebKitUserMessage>::adopt(
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, nullptr));
  if (!reply) return;
  GVariant* parameters = webkit_user_message_get_parameters(reply.get());
  if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(protocol::kLabelType))) {
    const char* label = nullptr;
    g_variant_get(parameters, "(&s)", &label);
    state().labels[*page_id] = label;
  }
}

void on_page_gone(gpointer data, GObject*) {
  state().labels.erase(static_cast<guint64>(reinterpret_cast<std::uintptr_t>(data)));
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  const guint64 page_id = webkit_web_page_get_id(page);
  g_object_weak_ref(G_OBJECT(page), on_page_gone, reinterpret_cast<gpointer>(static_cast<std::uintptr_t>(page_id)));
  // Tells the view that the bridge is there, and learns its window's label.
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(protocol::kHello, nullptr), nullptr, on_label,
                                       new guint64(page_id));
}

}  // namespace

// WebKit looks the entry point up by its C name; without C linkage and the
// export it silently loads nothing.
extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  state().extension = extension;
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
