// Small helpers for GLib: running a function on a main loop, and owners for GLib's objects.
#pragma once

#include <glib-object.h>

#include <functional>
#include <memory>

namespace vantrel::platform::linux_x11 {

// Runs `task` once from the default main loop, after what the loop is doing now.
void runOnMainLoop(std::function<void()> task);

// Runs `task` once on the loop of `context`: at once when the calling thread owns it, else from
// that loop.
void invokeOn(GMainContext* context, std::function<void()> task);

// Owners that let go of a GLib object, string or error when they go out of scope.
struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};
struct GErrorFree {
  void operator()(GError* error) const {
    if (error) g_error_free(error);
  }
};

struct GKeyFileFree {
  void operator()(GKeyFile* file) const {
    if (file) g_key_file_free(file);
  }
};

template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;
template <typename T>
using GMemoryPtr = std::unique_ptr<T, GFree>;
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;
using GKeyFilePtr = std::unique_ptr<GKeyFile, GKeyFileFree>;

}  // namespace vantrel::platform::linux_x11
