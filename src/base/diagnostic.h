// Diagnostics and stops. Every line the program writes on standard error
// ("[Dorv] " and one line of text) goes through diagnostic(); every stop of
// the process on a failure goes through fatal().
#pragma once

#include <string_view>

namespace dorv {

// The exit status of a start-up that stops before the application runs: a
// configuration that does not read, a set-up hook that fails.
inline constexpr int kStartupFailureStatus = 101;

// The status with which fatal() ends the process as a fault of the program
// itself (SIGABRT, as any fatal fault ends it) rather than with an exit
// status.
inline constexpr int kFaultStatus = -1;

// Writes "[Dorv] ", `line` and a line break on standard error in one write.
// Safe from any thread.
void diagnostic(std::string_view line);

// Writes `line` as a diagnostic, then ends the process at once with `status`,
// or as a fault with kFaultStatus.
[[noreturn]] void fatal(std::string_view line, int status);

// Ends the process at once with `status`: the standard streams are flushed,
// and no exit handler, destructor or other thread runs after it.
[[noreturn]] void end_process(int status);

}  // namespace dorv
