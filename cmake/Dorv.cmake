# Build functions: generated constant data and application variants.

set(DORV_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
file(MAKE_DIRECTORY "${DORV_GENERATED_DIR}")

# Runs `dorv_gen ARGS...` to produce OUTPUT whenever one of DEPENDS changes.
function(dorv_gen_command OUTPUT)
  cmake_parse_arguments(ARG "" "" "ARGS;DEPENDS" ${ARGN})
  add_custom_command(
    OUTPUT "${OUTPUT}"
    COMMAND dorv_gen ${ARG_ARGS}
    DEPENDS dorv_gen ${ARG_DEPENDS}
    COMMENT "Generating ${OUTPUT}"
    VERBATIM)
endfunction()

# A library of the constant data the shell's application context is made of.
function(dorv_generate_context TARGET)
  cmake_parse_arguments(ARG ""
    "SHELL_CONFIG;SHELL_BUILD;MANIFEST;CAPABILITY;PERMISSIONS;WINDOW_ICON;TRAY_ICON;FRONTEND_DIST" "" ${ARGN})
  set(dir "${DORV_GENERATED_DIR}/${TARGET}")
  file(MAKE_DIRECTORY "${dir}")
  file(GLOB_RECURSE dist_files CONFIGURE_DEPENDS "${ARG_FRONTEND_DIST}/*")

  dorv_gen_command("${dir}/window_icon.cpp"
    ARGS icons "${dir}/window_icon.cpp" kDefaultWindowIcon "${ARG_WINDOW_ICON}"
    DEPENDS "${ARG_WINDOW_ICON}")
  dorv_gen_command("${dir}/tray_icon.cpp"
    ARGS icon "${dir}/tray_icon.cpp" kTrayIcon "${ARG_TRAY_ICON}"
    DEPENDS "${ARG_TRAY_ICON}")
  dorv_gen_command("${dir}/assets.cpp"
    ARGS assets "${dir}/assets.cpp" kFrontendAssets "${ARG_FRONTEND_DIST}"
    DEPENDS ${dist_files})
  dorv_gen_command("${dir}/grant.cpp"
    ARGS grant "${dir}/grant.cpp" "${ARG_CAPABILITY}" "${ARG_PERMISSIONS}"
    DEPENDS "${ARG_CAPABILITY}" "${ARG_PERMISSIONS}")
  dorv_gen_command("${dir}/shell_config.cpp"
    ARGS shellconf "${dir}/shell_config.cpp" "${ARG_SHELL_CONFIG}" "${ARG_SHELL_BUILD}" "${ARG_MANIFEST}"
    DEPENDS "${ARG_SHELL_CONFIG}" "${ARG_SHELL_BUILD}" "${ARG_MANIFEST}")

  add_library(${TARGET} STATIC
    "${dir}/window_icon.cpp" "${dir}/tray_icon.cpp" "${dir}/assets.cpp" "${dir}/grant.cpp" "${dir}/shell_config.cpp")
  target_include_directories(${TARGET} PUBLIC "${CMAKE_SOURCE_DIR}/src")
  # Large literals: no point in optimising or debugging them.
  target_compile_options(${TARGET} PRIVATE -O0 -g0)
endfunction()

# An executable of the application that embeds CONFIG_JSON as its dorv.json.
# The product is dorv_add_app(dorv-Wembrick ${DORV_CONFIG}); the end-to-end
# tests build further variants with configurations of their own.
function(dorv_add_app NAME CONFIG_JSON)
  set(out "${DORV_GENERATED_DIR}/${NAME}_dorv_config.cpp")
  dorv_gen_command("${out}"
    ARGS embed "${out}" kDorvConfigText "${CONFIG_JSON}"
    DEPENDS "${CONFIG_JSON}")
  add_executable(${NAME} "${CMAKE_SOURCE_DIR}/src/main.cpp" "${out}")
  target_link_libraries(${NAME} PRIVATE dorv_startup)
  add_dependencies(${NAME} dorv_webext)
endfunction()
