#include "platform/linux/wayland/kde_key_tap.h"

#include <gio/gio.h>
#include <pthread.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdio>
#include <set>
#include <string>
#include <thread>

#include "common/debug_log.h"
#include "platform/linux/wayland/kde_keys.h"

namespace vantrel::platform::linux_wayland {
namespace {

constexpr const char* kService = "org.kde.kglobalaccel";
constexpr const char* kComponent = "vantrel";
constexpr const char* kComponentName = "Vantrel";
constexpr int kTimeoutMs = 3000;
// setShortcut flags: set the given keys, and do not load earlier ones of the user's.
constexpr unsigned kSetPresent = 2;
constexpr unsigned kNoAutoloading = 4;

GVariant* actionId(const std::string& action) {
  const char* parts[] = {kComponent, action.c_str(), kComponentName, action.c_str()};
  return g_variant_new_strv(parts, 4);
}

bool call(const char* method, GVariant* parameters, const GVariantType* reply,
          GVariant** result = nullptr) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GError* error = nullptr;
  GVariant* answer = g_dbus_connection_call_sync(
      bus, kService, "/kglobalaccel", "org.kde.KGlobalAccel", method, parameters, reply,
      G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, &error);
  g_object_unref(bus);
  if (!answer) {
    debugLog(std::string("kglobalaccel ") + method + ": " + (error ? error->message : "?"));
    g_clear_error(&error);
    return false;
  }
  if (result) {
    *result = answer;
  } else {
    g_variant_unref(answer);
  }
  return true;
}

// The keysym at X keycode `keycode` of the default layout.
uint32_t keysymAt(uint32_t keycode) {
  static xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  static xkb_keymap* keymap =
      context ? xkb_keymap_new_from_names(context, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
  if (!keymap) return 0;
  const xkb_keysym_t* syms = nullptr;
  return xkb_keymap_key_get_syms_by_level(keymap, keycode, 0, 0, &syms) > 0 ? syms[0] : 0;
}

std::string actionName(int64_t virtualKey, uint64_t flags) {
  return "key-" + std::to_string(virtualKey) + "-" + std::to_string(flags);
}

}  // namespace

struct KdeKeyTapService::Listener {
  std::function<bool(const KeyEvent&)> handle;
  std::function<void(uint32_t, uint64_t)> passOn;
  const linux_x11::KeyTable* keys = nullptr;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  // Shortcuts pressed and not yet released (this thread's). KWin says "pressed" again for every
  // key repeat while a shortcut is held, and a shortcut fires once per press; that is trusted only
  // once a release has been heard, so a KWin that never tells releases lets every press through.
  std::set<std::string> held;
  bool releasesHeard = false;

  // The action of one of this component's shortcuts, from a signal's parameters.
  static const gchar* ownAction(GVariant* parameters) {
    const gchar* component = nullptr;
    const gchar* action = nullptr;
    gint64 timestamp = 0;
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssx)"))) return nullptr;
    g_variant_get(parameters, "(&s&sx)", &component, &action, &timestamp);
    return std::string(component) == kComponent ? action : nullptr;
  }

  static void released(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant* parameters, gpointer data) {
    auto* self = static_cast<Listener*>(data);
    const gchar* action = ownAction(parameters);
    if (!action) return;
    self->releasesHeard = true;
    self->held.erase(action);
  }

  static void pressed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                      GVariant* parameters, gpointer data) {
    auto* self = static_cast<Listener*>(data);
    const gchar* action = ownAction(parameters);
    long long virtualKey = -1;
    unsigned long long flags = 0;
    if (!action || std::sscanf(action, "key-%lld-%llu", &virtualKey, &flags) != 2) return;
    if (!self->held.insert(action).second && self->releasesHeard) return;  // a key repeat
    KeyEvent event;
    event.keyCode = virtualKey;
    event.flags = flags;
    if (!self->handle(event) && self->passOn) {
      if (auto keycode = self->keys->keycode(virtualKey)) self->passOn(*keycode, flags);
    }
  }

  void run() {
    g_main_context_push_thread_default(context);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    guint subscription = 0;
    guint releaseSubscription = 0;
    if (bus) {
      const std::string path = std::string("/component/") + kComponent;
      subscription = g_dbus_connection_signal_subscribe(
          bus, kService, "org.kde.kglobalaccel.Component", "globalShortcutPressed", path.c_str(),
          nullptr, G_DBUS_SIGNAL_FLAGS_NONE, pressed, this, nullptr);
      releaseSubscription = g_dbus_connection_signal_subscribe(
          bus, kService, "org.kde.kglobalaccel.Component", "globalShortcutReleased", path.c_str(),
          nullptr, G_DBUS_SIGNAL_FLAGS_NONE, released, this, nullptr);
    }
    g_main_loop_run(loop);
    if (bus) {
      g_dbus_connection_signal_unsubscribe(bus, subscription);
      g_dbus_connection_signal_unsubscribe(bus, releaseSubscription);
      g_object_unref(bus);
    }
    g_main_context_pop_thread_default(context);
  }
};

KdeKeyTapService::KdeKeyTapService(const linux_x11::KeyTable& keys) : keys_(keys) {}

KdeKeyTapService::~KdeKeyTapService() {
  stop();
}

bool KdeKeyTapService::start(const std::string& threadName,
                             std::function<bool(const KeyEvent&)> handle) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (running_) return true;
  auto listener = std::make_shared<Listener>();
  listener->handle = std::move(handle);
  listener->passOn = passOn_;
  listener->keys = &keys_;
  listener->context = g_main_context_new();
  listener->loop = g_main_loop_new(listener->context, FALSE);
  listener_ = listener;
  running_ = true;
  std::thread([listener, threadName] {
    pthread_setname_np(pthread_self(), threadName.substr(0, 15).c_str());
    listener->run();
    g_main_loop_unref(listener->loop);
    g_main_context_unref(listener->context);
  }).detach();
  applyLocked();
  return true;
}

void KdeKeyTapService::stop() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!running_) return;
  running_ = false;
  applyLocked();
  if (listener_) g_main_loop_quit(listener_->loop);
  listener_.reset();
}

void KdeKeyTapService::setInterest(const std::vector<std::pair<int64_t, uint64_t>>& chords) {
  std::lock_guard<std::mutex> guard(mutex_);
  wanted_.clear();
  for (const auto& [virtualKey, flags] : chords) {
    const auto keycode = keys_.keycode(virtualKey);
    if (!keycode) continue;
    const int key = qtKey(keysymAt(*keycode));
    if (key == 0) continue;
    const uint64_t roles = flags & kModifierMask;
    wanted_[actionName(virtualKey, roles)] =
        Chord{virtualKey, roles, *keycode, key | qtModifiers(roles)};
  }
  applyLocked();
}

bool KdeKeyTapService::setShortcut(const std::string& action, int key) {
  GVariantBuilder keys;
  g_variant_builder_init(&keys, G_VARIANT_TYPE("ai"));
  if (key != 0) g_variant_builder_add(&keys, "i", key);
  GVariant* reply = nullptr;
  if (!call("setShortcut",
            g_variant_new("(@asaiu)", actionId(action), &keys, kSetPresent | kNoAutoloading),
            G_VARIANT_TYPE("(ai)"), &reply)) {
    return false;
  }
  g_variant_unref(reply);
  return true;
}

void KdeKeyTapService::applyLocked() {
  for (auto it = registered_.begin(); it != registered_.end();) {
    if (running_ && wanted_.count(*it)) {
      ++it;
      continue;
    }
    setShortcut(*it, 0);
    call("unRegister", g_variant_new("(@as)", actionId(*it)), G_VARIANT_TYPE("(b)"));
    it = registered_.erase(it);
  }
  if (!running_) return;
  for (const auto& [action, chord] : wanted_) {
    if (registered_.count(action) || lifted_.count(action)) continue;
    if (!call("doRegister", g_variant_new("(@as)", actionId(action)), nullptr)) continue;
    setShortcut(action, chord.qtKey);
    registered_.insert(action);
  }
}

void KdeKeyTapService::lift(uint32_t keycode, uint64_t flags) {
  std::lock_guard<std::mutex> guard(mutex_);
  const uint64_t roles = flags & kModifierMask;
  for (const auto& [action, chord] : wanted_) {
    if (chord.keycode != keycode || chord.flags != roles || !registered_.count(action)) continue;
    if (lifted_.insert(action).second) setShortcut(action, 0);
  }
}

void KdeKeyTapService::liftAll() {
  std::lock_guard<std::mutex> guard(mutex_);
  for (const std::string& action : registered_) {
    if (lifted_.insert(action).second) setShortcut(action, 0);
  }
}

void KdeKeyTapService::restore() {
  std::lock_guard<std::mutex> guard(mutex_);
  for (const std::string& action : lifted_) {
    auto chord = wanted_.find(action);
    if (chord != wanted_.end() && running_ && registered_.count(action)) {
      setShortcut(action, chord->second.qtKey);
    }
  }
  lifted_.clear();
}

}  // namespace vantrel::platform::linux_wayland
