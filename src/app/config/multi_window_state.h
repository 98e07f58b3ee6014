// The record that set-up hands to the shell as managed state: the running
// application's copies of both configurations and the counter that numbers
// further windows. Extra windows, pop-ups and the download folder read it.
#pragma once

#include <atomic>
#include <cstdint>

#include "app/config/config.h"
#include "shell/shell_config.h"

namespace dorv {

// The application's shared record for further windows, managed by the shell.
// The configuration copies never change; the counter only grows.
struct MultiWindowState {
  shell::ShellConfig shell_config;
  DorvConfig dorv_config;
  std::atomic<std::uint32_t> window_counter{0};
};

}  // namespace dorv
