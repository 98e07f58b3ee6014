// The table of URL texts against the URL parser of the engine we ship: the
// web view's `new URL(text).href` is what the table says, and so is the URL
// type's reading (held to the same table in its unit test), so the type reads
// every address as the web view reports it.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "shell/url.h"
#include "support/url_cases.h"

namespace dorv::shell {
namespace {

using nlohmann::json;

struct Evaluation {
  GMainLoop* loop = nullptr;
  std::string script;
  std::string result;
  std::string error;
};

void on_evaluated(GObject* view, GAsyncResult* result, gpointer data) {
  auto* evaluation = static_cast<Evaluation*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) {
    char* text = jsc_value_to_string(value);
    evaluation->result = text;
    g_free(text);
    g_object_unref(value);
  } else {
    evaluation->error = error ? error->message : "no value";
    if (error) g_error_free(error);
  }
  g_main_loop_quit(evaluation->loop);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* evaluation = static_cast<Evaluation*>(data);
  webkit_web_view_evaluate_javascript(view, evaluation->script.c_str(), -1, nullptr, nullptr, nullptr, on_evaluated,
                                      evaluation);
}

TEST(UrlEngine, TheWebViewReadsAddressesAsTheUrlTypeDoes) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));

  json texts = json::array();
  for (const auto& c : testing::kUrlCases) texts.push_back(c.text);
  Evaluation evaluation;
  evaluation.loop = g_main_loop_new(nullptr, FALSE);
  evaluation.script =
      "JSON.stringify(" + texts.dump() + ".map(t => { try { return new URL(t).href; } catch (e) { return null; } }))";
  GtkWidget* window = gtk_offscreen_window_new();
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &evaluation);
  webkit_web_view_load_html(view, "<p>URLs</p>", "https://page.example/");
  const guint timeout = g_timeout_add_seconds(
      60,
      [](gpointer data) -> gboolean {
        auto* timed_out = static_cast<Evaluation*>(data);
        timed_out->error = "the page did not answer within 60 s";
        g_main_loop_quit(timed_out->loop);
        return G_SOURCE_REMOVE;
      },
      &evaluation);
  g_main_loop_run(evaluation.loop);
  if (evaluation.error.empty()) g_source_remove(timeout);
  gtk_widget_destroy(window);
  g_main_loop_unref(evaluation.loop);

  ASSERT_TRUE(evaluation.error.empty()) << evaluation.error;
  const json hrefs = json::parse(evaluation.result, nullptr, false);
  ASSERT_TRUE(hrefs.is_array() && hrefs.size() == texts.size()) << evaluation.result;
  for (std::size_t i = 0; i < hrefs.size(); ++i) {
    const auto& c = testing::kUrlCases[i];
    const json expected = c.href ? json(c.href) : json(nullptr);
    EXPECT_EQ(hrefs[i], expected) << "the web view reads " << json(c.text).dump();
    auto url = Url::parse(c.text);
    EXPECT_EQ(url ? json(url->to_string()) : json(nullptr), hrefs[i]) << "the URL type reads " << json(c.text).dump();
  }
}

}  // namespace
}  // namespace dorv::shell
