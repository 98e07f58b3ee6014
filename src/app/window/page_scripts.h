// The page-script pieces, embedded unchanged by the build (library
// dorv_page_script), in the order the builder injects them.
#pragma once

#include <string_view>

namespace dorv::embedded {

extern const std::string_view kPageScript_popup_helpers;
extern const std::string_view kPageScript_auth_rules;
extern const std::string_view kPageScript_frame_bridge;
extern const std::string_view kPageScript_style_injector;
extern const std::string_view kPageScript_find_in_page;
extern const std::string_view kPageScript_in_page_toast;
extern const std::string_view kPageScript_page_events;
extern const std::string_view kPageScript_site_styles;
extern const std::string_view kPageScript_theme_sync;
extern const std::string_view kPageScript_customization;

}  // namespace dorv::embedded
