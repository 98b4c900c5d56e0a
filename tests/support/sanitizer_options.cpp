// Linked into every executable of the sanitizer build. The settings are
// built in because most program tests start their programs with an empty
// environment, where ASAN_OPTIONS and UBSAN_OPTIONS would not reach them.
// A report ends the program with a status of its own, so that no test can
// take it for an expected failure. Tests that preload a library of their own
// to make calls fail put it before the runtime, which must then not object.

extern "C" const char* __asan_default_options() {
    return "halt_on_error=1:exitcode=86:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:"
           "check_initialization_order=1:verify_asan_link_order=0";
}

extern "C" const char* __tsan_default_options() { return "halt_on_error=1:exitcode=88:second_deadlock_stack=1"; }

extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1:exitcode=87"; }

// kpathsea keeps what it allocates (caches, expanded paths) to the end of the
// process by design; its allocator is the one frame its stacks always show.
extern "C" const char* __lsan_default_suppressions() { return "leak:xmalloc\nleak:xrealloc\nleak:xcalloc\n"; }

extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
