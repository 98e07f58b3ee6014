// The download benchmark's client: one dorv::download_file into FOLDER as
// FILENAME, in the in-memory shell's window (its toasts go nowhere), waiting
// for the outcome. Exit status 0 on success; the error on standard error
// otherwise.
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>

#include "app/config/multi_window_state.h"
#include "app/downloads/download.h"
#include "support/fake_shell.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s URL FOLDER FILENAME\n", argv[0]);
    return 2;
  }
  auto app = dorv::testing::FakeApp::create(argv[2]);
  auto state = std::make_shared<dorv::MultiWindowState>();
  state->dorv_config.download_dir = argv[2];
  app->manage(state);
  dorv::shell::WebviewWindowSettings settings;
  settings.label = "dorv";
  auto window = app->build_webview_window(settings);
  if (!window) {
    std::fprintf(stderr, "download_client: %s\n", window.error().message.c_str());
    return 1;
  }

  std::promise<dorv::Result<void>> outcome;
  dorv::download_file(*window, app, dorv::DownloadFileParams{argv[1], argv[3], "en"}, argv[1],
                      [&outcome](dorv::Result<void> result) { outcome.set_value(std::move(result)); });
  auto result = outcome.get_future().get();
  app->shutdown();
  if (!result) {
    std::fprintf(stderr, "download_client: %s\n", result.error().message.c_str());
    return 1;
  }
  return 0;
}
