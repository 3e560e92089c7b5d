#include "platform/linux/x11/input_method.h"

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "common/debug_log.h"

namespace vantrel::platform::linux_x11 {
namespace {

// How long one question to an input method's daemon may take.
constexpr int kCallTimeoutMs = 500;
// After the last key was read by the application, how long its key events may still take to
// reach fcitx5 on their own connection before fcitx5 composes again.
constexpr std::chrono::milliseconds kFcitxResumeGrace{50};
// How long a key an input method passes on takes to come back to the application, and a changed
// keyboard mapping to reach an input method server.
constexpr std::chrono::milliseconds kInputMethodLag{100};
// How long what `needs` learnt stands in for asking again in `pause`: the two are asked
// moments apart for one typed shot.
constexpr std::chrono::milliseconds kAnswersLast{100};

constexpr const char* kFcitxName = "org.fcitx.Fcitx5";
constexpr const char* kFcitxPath = "/controller";
constexpr const char* kFcitxInterface = "org.fcitx.Fcitx.Controller1";

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::optional<std::string> readSmallFile(const std::string& path, size_t limit = 64 * 1024) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  std::string result = text.str();
  if (result.size() > limit) return std::nullopt;
  return result;
}

// The machine id as ibus reads it.
std::string machineId() {
  for (const char* path : {"/var/lib/dbus/machine-id", "/etc/machine-id"}) {
    if (auto text = readSmallFile(path)) {
      std::string id = *text;
      while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
      if (!id.empty()) return id;
    }
  }
  return "machine-id";
}

bool processAlive(long pid) {
  if (pid <= 0) return false;
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::string errorText(const GError* error) {
  return error && error->message ? error->message : "unknown error";
}

// The daemon named on the bus is not there.
bool notRunning(const GError* error) {
  if (!error) return false;
  if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
    return true;
  }
  GMemoryPtr<gchar> remote(g_dbus_error_get_remote_error(error));
  return remote && (std::string(remote.get()) == "org.freedesktop.DBus.Error.ServiceUnknown" ||
                    std::string(remote.get()) == "org.freedesktop.DBus.Error.NameHasNoOwner");
}

}  // namespace

// ---- Pure parts ------------------------------------------------------------------------------

IbusEngineKind ibusEngineKind(const std::string& engineName) {
  if (engineName.rfind("xkb:", 0) == 0) return IbusEngineKind::passesKeys;
  if (engineName == "hangul") return IbusEngineKind::readsKeycodes;
  return IbusEngineKind::composes;
}

Toolkit toolkitOf(const std::string& maps) {
  // Chromium and the applications built on it map ICU's data file; their GTK module is theirs.
  if (maps.find("/icudtl.dat") != std::string::npos) return Toolkit::chromium;
  if (maps.find("/libgtk-4.so") != std::string::npos) return Toolkit::gtk4;
  if (maps.find("/libgtk-3.so") != std::string::npos) return Toolkit::gtk3;
  if (maps.find("/libQt5Gui.so") != std::string::npos ||
      maps.find("/libQt6Gui.so") != std::string::npos) {
    return Toolkit::qt;
  }
  return Toolkit::x11;
}

bool usesXim(const std::string& environ) {
  constexpr std::string_view kName = "XMODIFIERS=";
  size_t at = 0;
  while (at < environ.size()) {
    const size_t end = std::min(environ.find('\0', at), environ.size());
    const std::string_view entry(environ.data() + at, end - at);
    if (entry.substr(0, kName.size()) == kName) {
      const std::string_view value = entry.substr(kName.size());
      const size_t im = value.find("@im=");
      if (im == std::string_view::npos) return false;
      const std::string_view server = value.substr(im + 4, value.find('@', im + 4) - (im + 4));
      return !server.empty() && server != "none";
    }
    at = end + 1;
  }
  return false;
}

std::string ibusAddressFile(const std::string& configHome, const std::string& machineId,
                            const std::string& waylandDisplay, const std::string& display) {
  std::string host = "unix";
  std::string number = "0";
  if (!waylandDisplay.empty()) {
    number = waylandDisplay;
  } else if (!display.empty()) {
    const size_t colon = display.find(':');
    if (colon == std::string::npos) {
      host = display;
    } else {
      host = display.substr(0, colon);
      number = display.substr(colon + 1);
      number = number.substr(0, number.find('.'));
    }
    if (host.empty()) host = "unix";
  }
  return configHome + "/ibus/bus/" + machineId + "-" + host + "-" + number;
}

std::optional<IbusAddress> parseIbusAddressFile(const std::string& text) {
  IbusAddress result;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    constexpr std::string_view kAddress = "IBUS_ADDRESS=";
    constexpr std::string_view kPid = "IBUS_DAEMON_PID=";
    if (line.rfind(kAddress, 0) == 0) {
      result.address = line.substr(kAddress.size());
    } else if (line.rfind(kPid, 0) == 0) {
      result.pid = std::strtol(line.c_str() + kPid.size(), nullptr, 10);
    }
  }
  if (result.address.empty()) return std::nullopt;
  return result;
}

// ---- The pause -------------------------------------------------------------------------------

InputMethodPause::InputMethodPause(InputMethodPause&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)),
      needs_(std::move(other.needs_)),
      fcitxRestore_(std::move(other.fcitxRestore_)) {}

InputMethodPause::~InputMethodPause() {
  if (owner_ && !fcitxRestore_.empty()) owner_->resume(fcitxRestore_);
}

// ---- The session's input methods -------------------------------------------------------------

InputMethods& InputMethods::session() {
  static InputMethods methods;
  return methods;
}

GDBusConnection* InputMethods::ibusBus() {
  std::string address = environment("IBUS_ADDRESS");
  if (address.empty()) {
    std::string file = environment("IBUS_ADDRESS_FILE");
    if (file.empty()) {
      file = ibusAddressFile(g_get_user_config_dir(), machineId(), environment("WAYLAND_DISPLAY"),
                             environment("DISPLAY"));
    }
    const auto text = readSmallFile(file);
    const auto parsed = text ? parseIbusAddressFile(*text) : std::nullopt;
    // A file left behind by a daemon that has ended names no bus; nor does one written by
    // fcitx5, which serves ibus's clients itself (it is asked as fcitx5).
    const auto name =
        parsed ? readSmallFile("/proc/" + std::to_string(parsed->pid) + "/comm") : std::nullopt;
    if (!parsed || !processAlive(parsed->pid) || !name || name->rfind("ibus-daemon", 0) != 0) {
      ibus_.reset();
      ibusAddress_.clear();
      return nullptr;
    }
    address = parsed->address;
  }
  if (ibus_ && address == ibusAddress_ && !g_dbus_connection_is_closed(ibus_.get())) {
    return ibus_.get();
  }
  ibus_.reset();
  ibusAddress_ = address;
  GError* error = nullptr;
  ibus_.reset(g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error));
  GErrorPtr owned(error);
  if (!ibus_) debugLog("ibus에 닿지 못함: " + errorText(error));
  return ibus_.get();
}

InputMethodNeeds InputMethods::ibusNeeds() {
  GDBusConnection* bus = ibusBus();
  if (!bus) return {};
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.IBus", "/org/freedesktop/IBus", "org.freedesktop.DBus.Properties",
      "Get", g_variant_new("(ss)", "org.freedesktop.IBus", "GlobalEngine"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  GErrorPtr owned(error);
  // No engine in use, or no global one to learn: a keycode-reading engine is the one to expect.
  InputMethodNeeds needs;
  needs.offKeyboard = true;
  needs.afterRead = kInputMethodLag;
  if (!reply) return needs;
  std::string engine;
  GVariant* outer = nullptr;
  g_variant_get(reply, "(v)", &outer);
  GVariant* desc = outer ? g_variant_get_variant(outer) : nullptr;
  // An engine description: (type name, attachments, name, long name, ...).
  if (desc && g_variant_is_of_type(desc, G_VARIANT_TYPE_TUPLE) && g_variant_n_children(desc) > 2) {
    GVariant* name = g_variant_get_child_value(desc, 2);
    if (g_variant_is_of_type(name, G_VARIANT_TYPE_STRING)) {
      engine = g_variant_get_string(name, nullptr);
    }
    g_variant_unref(name);
  }
  if (desc) g_variant_unref(desc);
  if (outer) g_variant_unref(outer);
  g_variant_unref(reply);
  if (engine.empty()) return needs;
  switch (ibusEngineKind(engine)) {
    case IbusEngineKind::passesKeys:
      return {};
    case IbusEngineKind::readsKeycodes:
      return needs;
    case IbusEngineKind::composes:
      return {"ibus 입력기 " + engine + "가 글자를 바꿀 수 있음", false, {}, false};
  }
  return needs;
}

GVariant* InputMethods::fcitxCall(const char* method, GVariant* parameters, const char* replyType,
                                  std::string* failure) {
  if (!sessionTried_) {
    sessionTried_ = true;
    GError* error = nullptr;
    session_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    GErrorPtr owned(error);
  }
  if (!session_) {
    if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
    return nullptr;
  }
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(session_.get(), kFcitxName, kFcitxPath, kFcitxInterface, method,
                                  parameters, replyType ? G_VARIANT_TYPE(replyType) : nullptr,
                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &error);
  GErrorPtr owned(error);
  if (!reply && failure && !notRunning(error)) {
    *failure = std::string("fcitx5 ") + method + ": " + errorText(error);
  }
  return reply;
}

std::optional<std::string> InputMethods::fcitxActiveMethod(std::string& failure, bool& runs) {
  GVariant* state = fcitxCall("State", nullptr, "(i)", &failure);
  if (!state) return std::nullopt;
  runs = true;
  gint32 value = 0;
  g_variant_get(state, "(i)", &value);
  g_variant_unref(state);
  if (value != static_cast<int>(FcitxState::active)) return std::nullopt;
  GVariant* current = fcitxCall("CurrentInputMethod", nullptr, "(s)", &failure);
  if (!current) return std::nullopt;
  const gchar* name = nullptr;
  g_variant_get(current, "(&s)", &name);
  std::string method = name ? name : "";
  g_variant_unref(current);
  // A keyboard layout of fcitx5's own passes keys; switching it off could change the layout.
  if (method.empty() || method.rfind("keyboard-", 0) == 0) return std::nullopt;
  return method;
}

InputMethodNeeds InputMethods::needs(long focusedPid) {
  std::lock_guard<std::mutex> guard(mutex_);
  std::string failure;
  bool fcitxRuns = false;
  const auto fcitx = fcitxActiveMethod(failure, fcitxRuns);
  if (!failure.empty()) return {"입력기에 물을 수 없음 (" + failure + ")", false, {}, false};
  InputMethodNeeds needs = ibusNeeds();
  const bool ibusRuns = ibus_ != nullptr;
  answers_ = Answers{std::chrono::steady_clock::now(), needs, ibusRuns, fcitx, fcitxRuns};
  // Whether an engine that composes (ibus's is known by the keys it needs) takes the keys.
  const bool ibusComposes = !fcitx && !needs.obstacle && needs.offKeyboard;
  if ((fcitxRuns || ibusRuns) && focusedPid > 0) {
    const std::string proc = "/proc/" + std::to_string(focusedPid);
    const auto maps = readSmallFile(proc + "/maps", 16 << 20);
    const Toolkit toolkit = maps ? toolkitOf(*maps) : Toolkit::x11;
    // Every key of an XIM client makes a round trip through the server, composing or not.
    if (toolkit == Toolkit::x11) {
      const auto environ = readSmallFile(proc + "/environ", 1 << 20);
      if (environ && usesXim(*environ)) return {"XIM으로 입력기를 쓰는 프로그램", false, {}, false};
    }
    if (ibusComposes && toolkit == Toolkit::gtk4) {
      return {"ibus와 GTK 4 프로그램은 빨리 친 글자의 순서를 바꿈", false, {}, false};
    }
    if (ibusComposes && toolkit == Toolkit::chromium) {
      return {"ibus와 Chromium은 입력기가 돌려준 첫 글자를 잃음", false, {}, false};
    }
  }
  return needs;
}

InputMethodPause InputMethods::pause() {
  std::lock_guard<std::mutex> guard(mutex_);
  std::string failure;
  std::optional<Answers> answers;
  answers.swap(answers_);
  if (!answers || std::chrono::steady_clock::now() - answers->at > kAnswersLast) {
    answers = Answers{};
    answers->ibus = ibusNeeds();
    answers->ibusRuns = ibus_ != nullptr;
    answers->fcitx = fcitxActiveMethod(failure, answers->fcitxRuns);
  }
  InputMethodNeeds needs = answers->ibus;
  const bool fcitxRuns = answers->fcitxRuns;
  const auto& fcitx = answers->fcitx;
  // Keys make a round trip through a running input method even when it composes nothing: a
  // spare keycode keeps its keysym until they are back. Before fcitx5 is switched on again, the
  // application has read every key.
  if (fcitxRuns || answers->ibusRuns) {
    needs.settle = true;
    needs.afterRead = kInputMethodLag;
  }
  if (!fcitx) return InputMethodPause(this, std::move(needs), "");
  GVariant* done = fcitxCall("Deactivate", nullptr, nullptr, &failure);
  if (!done) {
    debugLog("fcitx5를 끄지 못함: " + failure);
    return InputMethodPause(this, std::move(needs), "");
  }
  g_variant_unref(done);
  return InputMethodPause(this, std::move(needs), *fcitx);
}

void InputMethods::resume(const std::string& fcitxMethod) {
  std::this_thread::sleep_for(kFcitxResumeGrace);
  std::lock_guard<std::mutex> guard(mutex_);
  std::string failure;
  if (GVariant* done = fcitxCall("Activate", nullptr, nullptr, &failure)) g_variant_unref(done);
  std::string now;
  if (GVariant* current = fcitxCall("CurrentInputMethod", nullptr, "(s)", &failure)) {
    const gchar* name = nullptr;
    g_variant_get(current, "(&s)", &name);
    now = name ? name : "";
    g_variant_unref(current);
  }
  if (now != fcitxMethod) {
    if (GVariant* done = fcitxCall("SetCurrentIM", g_variant_new("(s)", fcitxMethod.c_str()),
                                   nullptr, &failure)) {
      g_variant_unref(done);
    }
  }
  if (!failure.empty()) debugLog("fcitx5 입력기 " + fcitxMethod + "를 되돌리지 못함: " + failure);
}

}  // namespace vantrel::platform::linux_x11
