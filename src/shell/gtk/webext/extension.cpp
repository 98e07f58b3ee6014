// The web process side of the page-side bridge. In every frame's global
// object it defines one native function, by default
//
//   window.__DORV_IPC__(command, argsJson) -> Promise<resultJson>
//
// which sends the call to the frame's web view as a user message carrying
// the frame's own address and whether it is the main frame, and settles the
// promise from the view's reply: resolved with the result's JSON text, or
// rejected with an Error whose message is the error's text. The function's
// `label` property reads the label of the window that shows the page.
//
// The extension keeps only weak references to frames and page identifiers;
// a call's resolve and reject functions are held just until its reply.
#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "shell/gtk/webext/protocol.h"

namespace {

namespace protocol = dorv::shell::gtk::bridge_protocol;

struct Extension {
  WebKitWebExtension* extension = nullptr;
  std::string function_name = protocol::kDefaultFunctionName;
  std::uint64_t next_call = 0;
  // The window label of each page, once its view has told it.
  std::map<guint64, std::string> labels;
};

Extension& state() {
  static Extension instance;
  return instance;
}

// What a frame's bridge function knows of its frame.
struct FrameBinding {
  GWeakRef frame;
  guint64 page_id = 0;
};

void free_binding(gpointer data) {
  auto* binding = static_cast<FrameBinding*>(data);
  g_weak_ref_clear(&binding->frame);
  delete binding;
}

// A call waiting for its reply.
struct PendingCall {
  JSCValue* resolve = nullptr;
  JSCValue* reject = nullptr;
};

void keep_settlers(JSCValue* resolve, JSCValue* reject, gpointer data) {
  auto* call = static_cast<PendingCall*>(data);
  call->resolve = JSC_VALUE(g_object_ref(resolve));
  call->reject = JSC_VALUE(g_object_ref(reject));
}

// An Error of the context's own realm, so that the page's `instanceof Error`
// holds in the frame that called.
JSCValue* make_error(JSCContext* context, const char* message) {
  JSCValue* constructor = jsc_context_get_value(context, "Error");
  JSCValue* error = nullptr;
  if (jsc_value_is_constructor(constructor)) {
    error = jsc_value_constructor_call(constructor, G_TYPE_STRING, message, G_TYPE_NONE);
  }
  g_object_unref(constructor);
  jsc_context_clear_exception(context);
  return error ? error : jsc_value_new_string(context, message);
}

// Settles the call and frees it.
void settle(PendingCall* call, bool ok, const char* text) {
  JSCContext* context = jsc_value_get_context(call->reject);
  JSCValue* argument = ok ? jsc_value_new_string(context, text) : make_error(context, text);
  JSCValue* settler = ok ? call->resolve : call->reject;
  JSCValue* returned = jsc_value_function_call(settler, JSC_TYPE_VALUE, argument, G_TYPE_NONE);
  if (returned) g_object_unref(returned);
  g_object_unref(argument);
  jsc_context_clear_exception(context);
  g_object_unref(call->resolve);
  g_object_unref(call->reject);
  delete call;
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
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  if (!reply) {
    std::string text = std::string("the native side did not answer: ") + (error ? error->message : "no reply");
    if (error) g_error_free(error);
    settle(call, false, text.c_str());
    return;
  }
  GVariant* parameters = webkit_user_message_get_parameters(reply);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(protocol::kReplyType))) {
    settle(call, false, "the native side sent a malformed answer");
  } else {
    gboolean ok = FALSE;
    const char* text = nullptr;
    g_variant_get(parameters, protocol::kReplyType, &ok, &text);
    settle(call, ok, text);
  }
  g_object_unref(reply);
}

// A page's string as UTF-8, as a GVariant string must be (a lone surrogate
// becomes U+FFFD).
std::string text_of(JSCValue* value) {
  char* text = jsc_value_to_string(value);
  std::string out = text ? text : "";
  g_free(text);
  if (!g_utf8_validate(out.data(), static_cast<gssize>(out.size()), nullptr)) {
    char* valid = g_utf8_make_valid(out.data(), static_cast<gssize>(out.size()));
    out = valid;
    g_free(valid);
  }
  return out;
}

struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

// The bridge function: (command, argsJson) -> Promise.
JSCValue* call_bridge(GPtrArray* arguments, gpointer data) {
  auto* binding = static_cast<FrameBinding*>(data);
  JSCContext* context = jsc_context_get_current();

  std::unique_ptr<WebKitFrame, Unref> frame(static_cast<WebKitFrame*>(g_weak_ref_get(&binding->frame)));
  if (!frame) return rejected(context, "the frame of this page bridge is gone");
  // A function kept from a document that its frame has since left would
  // report the frame's new address: it is refused.
  std::unique_ptr<JSCContext, Unref> current(webkit_frame_get_js_context(frame.get()));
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
  const char* frame_uri = webkit_frame_get_uri(frame.get());
  const std::string uri = frame_uri && g_utf8_validate(frame_uri, -1, nullptr) ? frame_uri : "";
  const bool main_frame = webkit_frame_is_main_frame(frame.get());

  JSCValue* promise = nullptr;
  PendingCall* call = new_promise(context, &promise);
  GVariant* parameters = g_variant_new(protocol::kInvokeType, command.c_str(), args_json.c_str(), uri.c_str(),
                                       main_frame, static_cast<guint64>(++state().next_call));
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(protocol::kInvoke, parameters), nullptr,
                                       on_reply, call);
  return promise;
}

char* read_label(gpointer data) {
  const auto page_id = *static_cast<guint64*>(data);
  auto it = state().labels.find(page_id);
  return it == state().labels.end() ? nullptr : g_strdup(it->second.c_str());
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  const std::string& name = state().function_name;
  auto* binding = new FrameBinding;
  g_weak_ref_init(&binding->frame, frame);
  binding->page_id = webkit_web_page_get_id(page);
  JSCValue* function = jsc_value_new_function_variadic(context, name.c_str(), G_CALLBACK(call_bridge), binding,
                                                       free_binding, JSC_TYPE_VALUE);
  jsc_value_object_define_property_accessor(function, "label", JSC_VALUE_PROPERTY_CONFIGURABLE, G_TYPE_STRING,
                                            G_CALLBACK(read_label), nullptr, new guint64(binding->page_id),
                                            [](gpointer p) { delete static_cast<guint64*>(p); });
  JSCValue* global = jsc_context_get_global_object(context);
  // Neither enumerable nor writable; configurable, so that the frame's next
  // document can get its own.
  jsc_value_object_define_property_data(global, name.c_str(), JSC_VALUE_PROPERTY_CONFIGURABLE, function);
  jsc_context_clear_exception(context);
  g_object_unref(global);
  g_object_unref(function);
  g_object_unref(context);
}

void on_label(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<guint64> page_id(static_cast<guint64*>(data));
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, nullptr);
  if (!reply) return;
  GVariant* parameters = webkit_user_message_get_parameters(reply);
  if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(protocol::kLabelType))) {
    const char* label = nullptr;
    g_variant_get(parameters, protocol::kLabelType, &label);
    state().labels[*page_id] = label;
  }
  g_object_unref(reply);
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

bool valid_function_name(const char* name) {
  if (!name || !*name || g_ascii_isdigit(name[0])) return false;
  for (const char* c = name; *c; ++c) {
    if (!g_ascii_isalnum(*c) && *c != '_' && *c != '$') return false;
  }
  return true;
}

}  // namespace

// WebKit looks the entry point up by its C name; without C linkage and the
// export it silently loads nothing.
extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                                const GVariant* user_data) {
  auto& bridge = state();
  bridge.extension = extension;
  auto* data = const_cast<GVariant*>(user_data);
  if (data && g_variant_is_of_type(data, G_VARIANT_TYPE(protocol::kInitType))) {
    const char* name = nullptr;
    g_variant_get(data, protocol::kInitType, &name);
    if (valid_function_name(name)) bridge.function_name = name;
  }
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
