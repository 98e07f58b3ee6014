// A second launch of the application, handed over by the single-instance
// facility.
#pragma once

#include <string>
#include <vector>

#include "app/startup/lifecycle.h"
#include "shell/shell.h"

namespace dorv {

// A second launch: another window with `multi_window`, else the main window
// restored, shown and focused. The arguments and folder are ignored.
void on_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string& cwd,
                        const window_shown& shown, bool multi_window);

}  // namespace dorv
