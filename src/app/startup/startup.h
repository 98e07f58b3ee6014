// The program's start-up: the embedded configuration texts, the application
// context, and the hand-over to the shell.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "app/config/config.h"
#include "base/result.h"
#include "shell/context.h"

namespace dorv {

inline constexpr const char* kContextThreadName = "generated context creation";
inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// Runs `work` on a new thread with the given name (as much of it as the
// system keeps) and stack size, and waits for it. Fails only when the thread
// cannot be created.
Result<void> run_on_named_thread(const std::string& name, std::size_t stack_size, const std::function<void()>& work);

// The start-up sequence; never returns.
[[noreturn]] void run();

// The application's entry; never returns. main calls it and it calls run:
// the program's entry names are kept, and the first two only pass control on.
[[noreturn]] void app_main();

}  // namespace dorv
