// The aspects of a window that the window-state facility saves and
// restores, one bit each: what start-up registers and what the tray's Quit
// saves.
#pragma once

#include <cstdint>

namespace dorv::window_state {

inline constexpr std::uint32_t SIZE = 1;
inline constexpr std::uint32_t POSITION = 2;
inline constexpr std::uint32_t MAXIMIZED = 4;
inline constexpr std::uint32_t VISIBLE = 8;
inline constexpr std::uint32_t DECORATIONS = 16;
inline constexpr std::uint32_t FULLSCREEN = 32;

}  // namespace dorv::window_state
