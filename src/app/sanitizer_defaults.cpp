// Run-time settings of the sanitizers for the application when it is built with them
// (VANTREL_SANITIZE); an ordinary build compiles nothing here. Variables such as ASAN_OPTIONS
// still override them.
//
// The application hosts libraries that are not built with the sanitizers and that it cannot
// change: the web engine, its JavaScript engine, GTK, GLib and fontconfig.
// - The JavaScript engine runs a collector in this process too (it converts the page's messages)
//   and finds its roots by scanning the thread's real stack. With detect_stack_use_after_return
//   the frames of our instrumented functions live on a separate heap-allocated stack that the
//   collector never sees, so values held only there could be freed under us. Real stacks only;
//   the unit suite, without the engine, keeps the check.
// - These libraries keep caches and singletons until the process ends; those are not our leaks.
//   The accessibility library's calls still in flight when the process ends are held by the
//   D-Bus library below it, whose frames the fast unwinder cannot get past: they are named by it.
#if defined(__SANITIZE_ADDRESS__)
#define VANTREL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VANTREL_ASAN 1
#endif
#endif

#if defined(VANTREL_ASAN)
extern "C" {

__attribute__((used)) const char* __asan_default_options() {
  return "detect_stack_use_after_return=0:detect_leaks=1:check_initialization_order=1:"
         "strict_init_order=1:print_suppressions=0";
}

__attribute__((used)) const char* __lsan_default_suppressions() {
  return "leak:libjavascriptcoregtk-4.1.so\n"
         "leak:libwebkit2gtk-4.1.so\n"
         "leak:libgtk-3.so\n"
         "leak:libgdk-3.so\n"
         "leak:libglib-2.0.so\n"
         "leak:libgobject-2.0.so\n"
         "leak:libgio-2.0.so\n"
         "leak:libfontconfig.so\n"
         "leak:libayatana-appindicator3.so\n"
         "leak:libatspi.so\n"
         "leak:libdbus-1.so\n";
}

__attribute__((used)) const char* __ubsan_default_options() {
  return "print_stacktrace=1";
}

}  // extern "C"
#endif
