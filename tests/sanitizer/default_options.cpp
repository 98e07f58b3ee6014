// How the sanitizers of the sanitizer build (DORV_SANITIZE) behave in a test
// suite, built into each one; ASAN_OPTIONS, UBSAN_OPTIONS and LSAN_OPTIONS in
// the environment still override.

extern "C" {

const char* __asan_default_options() {
#ifdef DORV_SANITIZER_NO_LEAKS
  return "detect_leaks=0:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1";
#else
  return "detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1";
#endif
}

// Built with -fno-sanitize-recover, a finding ends the process anyway; this
// gives its stack.
const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }

}  // extern "C"
