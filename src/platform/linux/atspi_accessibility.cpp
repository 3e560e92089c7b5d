#include "platform/linux/atspi_accessibility.h"

#include <atspi/atspi-constants.h>
#include <gio/gio.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/geometry.h"
#include "platform/linux/glib_support.h"
#include "platform/linux/qt_text_caret.h"
#include "platform/linux/x_connection.h"

// Last: Xlib defines macros (Status, None, ...) that clash with names of the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace vantrel::platform::linux_x11 {
namespace {

// The time-out of a request until the shell sets its own.
constexpr int kDefaultTimeoutMs = 2000;
// How long the connection stays open after its last use.
constexpr std::chrono::milliseconds kIdleClose{1500};

constexpr const char* kRegistry = "org.a11y.atspi.Registry";
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kCollection = "org.a11y.atspi.Collection";
constexpr const char* kComponent = "org.a11y.atspi.Component";
constexpr const char* kText = "org.a11y.atspi.Text";

struct GVariantUnref {
  void operator()(GVariant* value) const {
    if (value) g_variant_unref(value);
  }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

// An element of another application: its bus name and object path.
struct Reference {
  std::string bus;
  std::string path;
  bool operator==(const Reference&) const = default;
};

// The answer to one call: the reply, or none and whether the element or its application is gone.
struct Reply {
  GVariantPtr value;
  bool gone = false;
};

// Whether a call failed because its target (the element or its application) is gone.
bool isGone(const GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT);
}

// Only the registry is started when it is not running (some toolkits register only with a
// running one); an application that is gone is never started again.
GDBusCallFlags startFlags(const std::string& bus) {
  return bus == kRegistry ? G_DBUS_CALL_FLAGS_NONE : G_DBUS_CALL_FLAGS_NO_AUTO_START;
}

// One connection to the accessibility bus; closed when the last user lets go of it.
class Link {
 public:
  explicit Link(GDBusConnection* connection) : connection_(connection) {}
  ~Link() {
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // Calls `method`; `parameters` (floating) is taken.
  Reply call(const std::string& bus, const std::string& path, const char* interface,
             const char* method, GVariant* parameters, const char* replyType, int timeoutMs) {
    GError* error = nullptr;
    Reply reply;
    reply.value.reset(g_dbus_connection_call_sync(connection_, bus.c_str(), path.c_str(), interface,
                                                  method, parameters, G_VARIANT_TYPE(replyType),
                                                  startFlags(bus), timeoutMs, nullptr, &error));
    if (error) {
      reply.gone = isGone(error);
      g_error_free(error);
    }
    return reply;
  }

  GDBusConnection* connection() const { return connection_; }

 private:
  GDBusConnection* connection_;
};

// Calls sent together and waited for together: the time of one round trip for all of them.
class Batch {
 public:
  Batch(GDBusConnection* connection, int timeoutMs)
      : connection_(connection), timeoutMs_(timeoutMs) {}

  // Queues a call; `parameters` (floating) is taken. The index of its reply.
  size_t add(const Reference& target, const char* interface, const char* method,
             GVariant* parameters, const char* replyType) {
    calls_.push_back({target,
                      interface,
                      method,
                      parameters ? g_variant_ref_sink(parameters) : nullptr,
                      replyType,
                      {}});
    return calls_.size() - 1;
  }

  // Sends every queued call and returns once each has its answer.
  void run() {
    if (calls_.empty()) return;
    // One context per thread, kept for its later batches.
    struct Context {
      GMainContext* context = g_main_context_new();
      ~Context() { g_main_context_unref(context); }
    };
    static thread_local Context own;
    GMainContext* context = own.context;
    g_main_context_push_thread_default(context);
    pending_ = calls_.size();
    for (auto& call : calls_) {
      g_dbus_connection_call(connection_, call.target.bus.c_str(), call.target.path.c_str(),
                             call.interface, call.method, call.parameters,
                             G_VARIANT_TYPE(call.replyType), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                             timeoutMs_, nullptr, &Batch::answered, new Slot{this, &call});
    }
    // Each call ends within its time-out, so this ends.
    while (pending_ > 0) g_main_context_iteration(context, TRUE);
    g_main_context_pop_thread_default(context);
  }

  Reply& operator[](size_t index) { return calls_[index].reply; }

  ~Batch() {
    for (auto& call : calls_) {
      if (call.parameters) g_variant_unref(call.parameters);
    }
  }
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

 private:
  struct Call {
    Reference target;
    const char* interface;
    const char* method;
    GVariant* parameters;
    const char* replyType;
    Reply reply;
  };
  struct Slot {
    Batch* batch;
    Call* call;
  };

  static void answered(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Slot> slot(static_cast<Slot*>(data));
    GError* error = nullptr;
    slot->call->reply.value.reset(
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error));
    if (error) {
      slot->call->reply.gone = isGone(error);
      g_error_free(error);
    }
    --slot->batch->pending_;
  }

  GDBusConnection* connection_;
  int timeoutMs_;
  // Addresses of its elements are handed to the calls: filled before run(), never grown after.
  std::vector<Call> calls_;
  size_t pending_ = 0;
};

// The address of the accessibility bus, as AT-SPI's clients find it; empty when none.
std::string accessibilityBusAddress() {
  if (const char* address = g_getenv("AT_SPI_BUS_ADDRESS"); address && *address) return address;
  GError* error = nullptr;
  GObjectPtr<GDBusConnection> session(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  g_clear_error(&error);
  if (!session) return {};
  GVariantPtr reply(g_dbus_connection_call_sync(
      session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
      G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kDefaultTimeoutMs, nullptr, &error));
  g_clear_error(&error);
  if (!reply) return {};
  const char* address = nullptr;
  g_variant_get(reply.get(), "(&s)", &address);
  return address ? address : "";
}

std::optional<Rect> rectOf(const Reply& reply) {
  if (!reply.value) return std::nullopt;
  gint32 x = 0, y = 0, w = 0, h = 0;
  g_variant_get(reply.value.get(), "(iiii)", &x, &y, &w, &h);
  return Rect{static_cast<double>(x), static_cast<double>(y), static_cast<double>(w),
              static_cast<double>(h)};
}

// The states of a GetState answer as one set of bits; none when there is no answer.
uint64_t stateBits(const Reply& state) {
  if (!state.value) return 0;
  GVariantPtr words(g_variant_get_child_value(state.value.get(), 0));
  gsize count = 0;
  const auto* bits =
      static_cast<const guint32*>(g_variant_get_fixed_array(words.get(), &count, sizeof(guint32)));
  uint64_t all = 0;
  for (gsize i = 0; i < count && i < 2; ++i) all |= static_cast<uint64_t>(bits[i]) << (32 * i);
  return all;
}

using Range = std::pair<int64_t, int64_t>;

// What one probe read of an element, by the questions the element is asked.
struct Readings {
  bool rangeRead = false;
  std::optional<Range> range;
  std::map<Range, std::optional<Rect>> bounds;
  std::map<Range, std::optional<std::string>> strings;
  bool positionRead = false;
  std::optional<Point> position;
  // The element refused screen coordinates (GTK 4): window coordinates moved by the active
  // window's origin.
  bool windowCoordinates = false;
  std::optional<Point> origin;
  // The toolkit places every text block at the top of the first one in view (Qt 5's plain text
  // editor; see qt_text_caret.h), and its scroll bars, once looked for below the element, and
  // which of them is the vertical one, once seen.
  bool blocksAtTop = false;
  bool scrollBarsSought = false;
  std::vector<Reference> scrollBars;
  std::optional<size_t> verticalBar;
};

// The screen origin of the active window, for elements that give window coordinates.
using OriginOf = std::function<std::optional<Point>()>;

// The calls that read an element's selection or caret.
struct RangeCalls {
  size_t selection;
  size_t caret;
};

RangeCalls addRangeCalls(Batch& batch, const Reference& element) {
  return {batch.add(element, kText, "GetSelection", g_variant_new("(i)", 0), "(ii)"),
          batch.add(element, "org.freedesktop.DBus.Properties", "Get",
                    g_variant_new("(ss)", kText, "CaretOffset"), "(v)")};
}

// The selection, when there is one, else the caret.
std::optional<Range> rangeOf(const Reply& selection, const Reply& caret) {
  if (selection.value) {
    gint32 start = 0, end = 0;
    g_variant_get(selection.value.get(), "(ii)", &start, &end);
    if (end > start && start >= 0) return Range{start, end - start};
  }
  if (!caret.value) return std::nullopt;
  GVariantPtr value;
  {
    GVariant* inner = nullptr;
    g_variant_get(caret.value.get(), "(v)", &inner);
    value.reset(inner);
  }
  if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_INT32)) return std::nullopt;
  const gint32 offset = g_variant_get_int32(value.get());
  if (offset < 0) return std::nullopt;
  return Range{offset, 0};
}

// The call that answers boundsForRange(location, length): one character's extents for up to one
// character, the range's extents for more.
size_t addBoundsCall(Batch& batch, const Reference& element, int64_t location, int64_t length,
                     bool window) {
  const auto start = static_cast<gint32>(location);
  const auto screen =
      static_cast<guint32>(window ? ATSPI_COORD_TYPE_WINDOW : ATSPI_COORD_TYPE_SCREEN);
  if (length > 1) {
    return batch.add(element, kText, "GetRangeExtents",
                     g_variant_new("(iiu)", start, start + static_cast<gint32>(length), screen),
                     "(iiii)");
  }
  return batch.add(element, kText, "GetCharacterExtents", g_variant_new("(iu)", start, screen),
                   "(iiii)");
}

size_t addStringCall(Batch& batch, const Reference& element, int64_t location, int64_t length) {
  const auto start = static_cast<gint32>(location);
  return batch.add(element, kText, "GetText",
                   g_variant_new("(ii)", start, start + static_cast<gint32>(length)), "(s)");
}

size_t addPositionCall(Batch& batch, const Reference& element, bool window) {
  return batch.add(element, kComponent, "GetPosition",
                   g_variant_new("(u)", static_cast<guint32>(window ? ATSPI_COORD_TYPE_WINDOW
                                                                    : ATSPI_COORD_TYPE_SCREEN)),
                   "(ii)");
}

std::optional<std::string> stringOf(const Reply& reply) {
  if (!reply.value) return std::nullopt;
  const char* value = nullptr;
  g_variant_get(reply.value.get(), "(&s)", &value);
  return std::string(value ? value : "");
}

std::optional<Point> pointOf(const Reply& reply) {
  if (!reply.value) return std::nullopt;
  gint32 x = 0, y = 0;
  g_variant_get(reply.value.get(), "(ii)", &x, &y);
  return Point{static_cast<double>(x), static_cast<double>(y)};
}

bool inRange(int64_t location, int64_t length) {
  return location >= 0 && length >= 0 && location + length <= G_MAXINT32;
}

// Moves a rectangle read in window coordinates onto the screen; none without the origin.
std::optional<Rect> onScreen(std::optional<Rect> rect, Readings& readings,
                             const OriginOf& originOf) {
  if (!rect || !readings.windowCoordinates) return rect;
  if (!readings.origin) readings.origin = originOf();
  if (!readings.origin) return std::nullopt;
  rect->x += readings.origin->x;
  rect->y += readings.origin->y;
  return rect;
}

// The bounds of a text range: in screen coordinates, or, once the element refuses them, in
// window coordinates moved onto the screen.
std::optional<Rect> readBounds(Link& link, const Reference& element, int64_t location,
                               int64_t length, int timeoutMs, Readings& readings,
                               const OriginOf& originOf) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    Batch batch(link.connection(), timeoutMs);
    const size_t call = addBoundsCall(batch, element, location, length, readings.windowCoordinates);
    batch.run();
    if (batch[call].value) return onScreen(rectOf(batch[call]), readings, originOf);
    if (batch[call].gone || readings.windowCoordinates) return std::nullopt;
    readings.windowCoordinates = true;
  }
  return std::nullopt;
}

constexpr double kMinimumHeight = 1.0;
// The longest text before the caret read to find the caret's line.
constexpr int64_t kLongestLineSearch = 100000;

std::optional<double> numberOf(const Reply& reply) {
  if (!reply.value) return std::nullopt;
  GVariantPtr value;
  {
    GVariant* inner = nullptr;
    g_variant_get(reply.value.get(), "(v)", &inner);
    value.reset(inner);
  }
  if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_DOUBLE)) return std::nullopt;
  return g_variant_get_double(value.get());
}

std::vector<Reference> referencesOf(const Reply& reply, size_t most) {
  std::vector<Reference> found;
  if (!reply.value) return found;
  GVariantPtr list(g_variant_get_child_value(reply.value.get(), 0));
  const gsize count = g_variant_n_children(list.get());
  for (gsize i = 0; i < count && found.size() < most; ++i) {
    const char* name = nullptr;
    const char* path = nullptr;
    g_variant_get_child(list.get(), i, "(&s&o)", &name, &path);
    found.push_back({name, path});
  }
  return found;
}

// The scroll bars of a scrolled text element: the children of its children (Qt puts each of
// its scroll bars in a container of its own).
std::vector<Reference> findScrollBars(Link& link, const Reference& element, int timeoutMs) {
  constexpr size_t kMostChildren = 8;
  std::vector<Reference> children;
  {
    Batch batch(link.connection(), timeoutMs);
    const size_t call = batch.add(element, kAccessible, "GetChildren", nullptr, "(a(so))");
    batch.run();
    children = referencesOf(batch[call], kMostChildren);
  }
  Batch batch(link.connection(), timeoutMs);
  std::vector<size_t> calls;
  for (const auto& child : children) {
    calls.push_back(batch.add(child, kAccessible, "GetChildren", nullptr, "(a(so))"));
  }
  batch.run();
  std::vector<Reference> bars;
  for (size_t call : calls) {
    for (auto& bar : referencesOf(batch[call], kMostChildren)) bars.push_back(std::move(bar));
  }
  return bars;
}

// A component's extents: one rectangle, a struct of its own in the answer.
size_t addExtentsCall(Batch& batch, const Reference& target, bool window) {
  return batch.add(target, kComponent, "GetExtents",
                   g_variant_new("(u)", static_cast<guint32>(window ? ATSPI_COORD_TYPE_WINDOW
                                                                    : ATSPI_COORD_TYPE_SCREEN)),
                   "((iiii))");
}

std::optional<Rect> extentsOf(const Reply& reply) {
  if (!reply.value) return std::nullopt;
  gint32 x = 0, y = 0, w = 0, h = 0;
  g_variant_get(reply.value.get(), "((iiii))", &x, &y, &w, &h);
  return Rect{static_cast<double>(x), static_cast<double>(y), static_cast<double>(w),
              static_cast<double>(h)};
}

size_t addScrollValueCall(Batch& batch, const Reference& bar) {
  return batch.add(bar, "org.freedesktop.DBus.Properties", "Get",
                   g_variant_new("(ss)", "org.a11y.atspi.Value", "CurrentValue"), "(v)");
}

// The caret's (or a selection's start's) rectangle in Qt 5's plain text editor: see
// qt_text_caret.h. None for an element without scroll bars (a single-line field). One round asks
// the characters at and before `location`, the text before it, the element's rectangle and the
// scroll bars' values; a second one only where a block before the caret may be wrapped, a
// scroll bar is first seen scrolled, or the caret starts an empty last line. None when Qt gives no
// usable character extents.
std::optional<Rect> qtCaret(Link& link, const Reference& element, int64_t location, int timeoutMs,
                            Readings& readings, const OriginOf& originOf) {
  if (location > kLongestLineSearch) return std::nullopt;
  if (!readings.scrollBarsSought) {
    readings.scrollBars = findScrollBars(link, element, timeoutMs);
    readings.scrollBarsSought = true;
  }
  // A single-line field (no scroll bars) places its characters right.
  if (readings.scrollBars.empty()) return std::nullopt;
  const bool window = readings.windowCoordinates;
  Batch batch(link.connection(), timeoutMs);
  const size_t at = addBoundsCall(batch, element, location, 1, window);
  std::optional<size_t> previous;
  if (location > 0) previous = addBoundsCall(batch, element, location - 1, 1, window);
  const size_t text = addStringCall(batch, element, 0, location);
  const size_t field = addExtentsCall(batch, element, window);
  // Once seen, only the vertical scroll bar is asked.
  std::vector<std::pair<size_t, size_t>> values;  // bar, call
  for (size_t bar = 0; bar < readings.scrollBars.size(); ++bar) {
    if (readings.verticalBar && *readings.verticalBar != bar) continue;
    values.emplace_back(bar, addScrollValueCall(batch, readings.scrollBars[bar]));
  }
  batch.run();
  const auto before = stringOf(batch[text]);
  if (!before) return std::nullopt;
  QtReport report;
  report.blocks = qtBlocks(*before);
  report.at = onScreen(rectOf(batch[at]), readings, originOf);
  if (previous) report.previous = onScreen(rectOf(batch[*previous]), readings, originOf);
  report.field = onScreen(extentsOf(batch[field]), readings, originOf);
  // A scroll bar not known to be the vertical one counts once it is seen to stand upright.
  std::vector<std::pair<size_t, double>> scrolled;
  for (const auto& [bar, call] : values) {
    const auto value = numberOf(batch[call]);
    if (!value || *value <= 0) continue;
    if (readings.verticalBar) {
      report.scroll = std::llround(*value);
    } else {
      scrolled.emplace_back(bar, *value);
    }
  }
  const auto further = qtFurtherOffsets(report);
  Batch more(link.connection(), timeoutMs);
  std::vector<size_t> barExtents;
  for (const auto& [bar, value] : scrolled) {
    barExtents.push_back(addExtentsCall(more, readings.scrollBars[bar], false));
  }
  std::vector<size_t> furtherCalls;
  for (int64_t offset : further)
    furtherCalls.push_back(addBoundsCall(more, element, offset, 1, window));
  more.run();
  for (size_t i = 0; i < scrolled.size(); ++i) {
    const auto extents = extentsOf(more[barExtents[i]]);
    if (extents && extents->h > extents->w) {
      readings.verticalBar = scrolled[i].first;
      report.scroll = std::llround(scrolled[i].second);
    }
  }
  std::map<int64_t, std::optional<Rect>> answers;
  for (size_t i = 0; i < further.size(); ++i) {
    answers[further[i]] = onScreen(rectOf(more[furtherCalls[i]]), readings, originOf);
  }
  return qtCaretRect(report, answers);
}
// The height of the line assumed at a text field's top edge when nothing better is known.
constexpr double kAssumedLine = 20.0;

// Reads what the caret locator asks first once it knows the range: the selection's bounds, or
// the character's at the caret (an empty range is asked as the character at its start). The
// rest is asked only when needed: each call costs the application more than a round trip.
//
// Where the character at the caret and the one before it have no usable rectangle (a browser
// that has not laid out its text for assistive clients yet), the field's own rectangle stands
// in: its left edge, on an assumed first line.
void readAround(Link& link, const Reference& element, int timeoutMs, Readings& readings,
                const OriginOf& originOf) {
  if (!readings.range) return;
  const auto [location, length] = *readings.range;
  if (!inRange(location > 0 ? location - 1 : location, std::max<int64_t>(length, 1) + 1)) return;
  auto usable = [](const std::optional<Rect>& rect) { return rect && rect->h > kMinimumHeight; };
  // A selection is placed by its start, as the caret.
  if (readings.blocksAtTop) {
    if (auto caret = qtCaret(link, element, location, timeoutMs, readings, originOf)) {
      if (length > 0) {
        readings.bounds[{location, length}] = caret;
      } else {
        readings.bounds[{location, 1}] = readings.bounds[{location, 0}] = caret;
      }
      return;
    }
  }
  auto bounds = readBounds(link, element, location, length, timeoutMs, readings, originOf);
  if (length > 0) {
    readings.bounds[{location, length}] = bounds;
    return;
  }
  if (!usable(bounds)) {
    Batch batch(link.connection(), timeoutMs);
    std::optional<size_t> previous;
    if (location > 0) {
      previous = addBoundsCall(batch, element, location - 1, 1, readings.windowCoordinates);
    }
    const size_t extents = addExtentsCall(batch, element, readings.windowCoordinates);
    batch.run();
    std::optional<Rect> before;
    if (previous) {
      before = onScreen(rectOf(batch[*previous]), readings, originOf);
      readings.bounds[{location - 1, 1}] = before;
    }
    const auto field = onScreen(extentsOf(batch[extents]), readings, originOf);
    if (!usable(before) && usable(field)) {
      bounds = Rect{field->x, field->y, 0, std::min(field->h, kAssumedLine)};
    }
  }
  readings.bounds[{location, 1}] = readings.bounds[{location, 0}] = bounds;
}

}  // namespace

struct AtspiAccessibility::Tracker {
  // What a request found: the element, and its application's process id.
  struct Found {
    Reference element;
    unsigned process = 0;
    Readings readings;
  };

  // The open connection, opened when there is none; null when the bus cannot be reached.
  std::shared_ptr<Link> connect();
  // The focused element of the active window's application.
  std::optional<Found> findFocused(Link& link);
  // Whether an element's GetState answer says it has the focus; none when it is gone.
  static std::optional<bool> hasFocus(const Reply& state);
  // The first element of the application on `bus` that has the focus.
  std::optional<Reference> focusedIn(Link& link, const Reference& application);
  // The focused element of the application on `bus`, found by walking its showing elements
  // level by level; an editable one is preferred over focused containers.
  std::optional<Reference> walkForFocus(Link& link, const Reference& application);
  // The root element of the AT-SPI application of process `process`.
  std::optional<Reference> applicationOf(Link& link, unsigned process);
  // The process id the window manager gives for the active window; 0 when none.
  unsigned activeWindowProcess();
  // The active window, read again only when a property notice of the root window says that the
  // window manager named another one since (or when the last reading found none or no process).
  Window activeWindow();
  // Reads the notices that came to `x`; the next `activeWindow` reads afresh when one of them
  // says the active window changed.
  void takeNotices();
  // The screen position of the active window's content (inside any client-side shadow).
  std::optional<Point> activeWindowOrigin();
  // The thread that opens the connection when asked ahead of a probe and closes it once it has
  // been idle for kIdleClose.
  void serve();
  // Has the connection closed once it has been idle for kIdleClose from lastUse.
  void used();

  int timeout() const { return timeoutMs.load(); }

  std::atomic<int> timeoutMs{kDefaultTimeoutMs};

  // One request at a time; guards everything below.
  std::mutex mutex;
  std::shared_ptr<Link> open;
  std::string address;
  std::chrono::steady_clock::time_point lastUse;
  // The element found focused last time.
  std::optional<Found> last;
  // The desktop's applications as last listed, by bus name: process id and root element.
  struct Application {
    unsigned process;
    std::string root;
    bool blocksAtTop = false;
  };
  std::map<std::string, Application> applications;
  // Where the window in front is found, when not from X.
  FrontWindowSource frontWindow;
  // A connection of its own to read the active window (opened on the main thread).
  XConnection x;
  Atom netActiveWindow = 0;
  Atom netWmPid = 0;
  // The active window and its process as last read; whether that still holds.
  Window active = 0;
  unsigned activeProcess = 0;
  bool activeKnown = false;
  Atom gtkFrameExtents = 0;
  // Whether to say that an assistive client runs: not where applications are told to keep
  // their accessibility off (NO_AT_BRIDGE).
  bool announce = true;
  // Held only for moments, so that any thread may signal: guards what is below.
  std::mutex signalMutex;
  std::condition_variable signal;
  bool stopping = false;
  bool openWanted = false;
  std::chrono::steady_clock::time_point closeAt = std::chrono::steady_clock::time_point::max();
  std::thread thread;
};

std::shared_ptr<Link> AtspiAccessibility::Tracker::connect() {
  if (open) return open;
  for (int attempt = 0; attempt < 2 && !open; ++attempt) {
    // The bus may have been started again elsewhere: its address is looked up afresh once.
    if (address.empty() || attempt == 1) address = accessibilityBusAddress();
    if (address.empty()) return nullptr;
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_clear_error(&error);
    if (connection) open = std::make_shared<Link>(connection);
  }
  return open;
}

// Says on the session bus that an assistive client runs: toolkits that expose themselves only
// then (Qt, browsers) do so from their next start. Left on: applications started while it was on
// keep their accessibility whatever it says later.
static void announceAssistiveClient() {
  GError* error = nullptr;
  GObjectPtr<GDBusConnection> session(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  g_clear_error(&error);
  if (!session) return;
  GVariantPtr enabled(g_dbus_connection_call_sync(
      session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, kDefaultTimeoutMs, nullptr, &error));
  g_clear_error(&error);
  if (!enabled) return;
  GVariantPtr value;
  {
    GVariant* inner = nullptr;
    g_variant_get(enabled.get(), "(v)", &inner);
    value.reset(inner);
  }
  if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) &&
      g_variant_get_boolean(value.get())) {
    return;
  }
  GVariantPtr done(g_dbus_connection_call_sync(
      session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
      g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)), nullptr,
      G_DBUS_CALL_FLAGS_NONE, kDefaultTimeoutMs, nullptr, &error));
  g_clear_error(&error);
}

void AtspiAccessibility::Tracker::serve() {
  pthread_setname_np(pthread_self(), "vantrel.atspi");
  if (announce) announceAssistiveClient();
  const auto never = std::chrono::steady_clock::time_point::max();
  std::unique_lock<std::mutex> signals(signalMutex);
  while (!stopping) {
    if (openWanted) {
      openWanted = false;
      signals.unlock();
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (auto link = connect()) {
          lastUse = std::chrono::steady_clock::now();
          // The application's bridge gets ready for its new client now rather than during
          // the probe; an application in front not seen before is looked up (a browser then
          // starts building its page's tree).
          const unsigned process = activeWindowProcess();
          if (last && last->process == process) {
            link->call(last->element.bus, last->element.path, kAccessible, "GetState", nullptr,
                       "(au)", timeout());
          } else if (process != 0) {
            applicationOf(*link, process);
          }
        }
      }
      signals.lock();
      closeAt = std::min(closeAt, std::chrono::steady_clock::now() + kIdleClose);
    } else if (closeAt != never && std::chrono::steady_clock::now() >= closeAt) {
      closeAt = never;
      signals.unlock();
      auto next = never;
      {
        std::lock_guard<std::mutex> lock(mutex);
        // So that the notices of a long idle time do not pile up in the connection.
        takeNotices();
        if (open && std::chrono::steady_clock::now() < lastUse + kIdleClose) {
          next = lastUse + kIdleClose;
        } else {
          // Elements still held keep it open until they go.
          open.reset();
        }
      }
      signals.lock();
      closeAt = std::min(closeAt, next);
    } else if (closeAt == never) {
      signal.wait(signals);
    } else {
      signal.wait_until(signals, closeAt);
    }
  }
}

void AtspiAccessibility::Tracker::used() {
  {
    std::lock_guard<std::mutex> signals(signalMutex);
    closeAt = std::min(closeAt, lastUse + kIdleClose);
  }
  signal.notify_all();
}

std::optional<bool> AtspiAccessibility::Tracker::hasFocus(const Reply& state) {
  if (!state.value) return state.gone ? std::nullopt : std::optional<bool>(false);
  return (stateBits(state) >> ATSPI_STATE_FOCUSED & 1u) != 0;
}

std::optional<Reference> AtspiAccessibility::Tracker::focusedIn(Link& link,
                                                                const Reference& application) {
  GVariantBuilder states;
  g_variant_builder_init(&states, G_VARIANT_TYPE("ai"));
  const unsigned state = ATSPI_STATE_FOCUSED;
  for (unsigned word = 0; word < 2; ++word) {
    g_variant_builder_add(&states, "i",
                          static_cast<gint32>(word == state / 32 ? 1u << (state % 32) : 0u));
  }
  // All of the states, none of the (no) attributes, roles and interfaces.
  GVariant* rule = g_variant_new("(aii@a{ss}i@aii@asib)", &states,
                                 static_cast<gint32>(ATSPI_Collection_MATCH_ALL),
                                 g_variant_new_array(G_VARIANT_TYPE("{ss}"), nullptr, 0),
                                 static_cast<gint32>(ATSPI_Collection_MATCH_NONE),
                                 g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                 static_cast<gint32>(ATSPI_Collection_MATCH_NONE),
                                 g_variant_new_array(G_VARIANT_TYPE_STRING, nullptr, 0),
                                 static_cast<gint32>(ATSPI_Collection_MATCH_NONE), FALSE);
  Reply reply =
      link.call(application.bus, application.path, kCollection, "GetMatches",
                g_variant_new("(@(aiia{ss}iaiiasib)uib)", rule,
                              static_cast<guint32>(ATSPI_Collection_SORT_ORDER_CANONICAL), 1, TRUE),
                "(a(so))", timeout());
  // Toolkits without the collection interface are walked (Qt answers that its root is unknown).
  if (!reply.value) return walkForFocus(link, application);
  GVariantPtr matches(g_variant_get_child_value(reply.value.get(), 0));
  if (g_variant_n_children(matches.get()) == 0) return std::nullopt;
  const char* name = nullptr;
  const char* path = nullptr;
  g_variant_get_child(matches.get(), 0, "(&s&o)", &name, &path);
  return Reference{name, path};
}

std::optional<Reference> AtspiAccessibility::Tracker::walkForFocus(Link& link,
                                                                   const Reference& application) {
  constexpr size_t kMostElements = 3000;
  constexpr int kDeepest = 40;
  // A slow application is given up on after this, whatever each call's own time-out.
  constexpr std::chrono::milliseconds kLongestWalk{250};
  const auto giveUp = std::chrono::steady_clock::now() + kLongestWalk;
  std::vector<Reference> level{application};
  std::optional<Reference> focused;
  size_t seen = 0;
  for (int depth = 0; depth < kDeepest && !level.empty() && seen < kMostElements &&
                      std::chrono::steady_clock::now() < giveUp;
       ++depth) {
    Batch batch(link.connection(), timeout());
    std::vector<std::pair<size_t, size_t>> calls;
    for (const auto& element : level) {
      calls.emplace_back(batch.add(element, kAccessible, "GetState", nullptr, "(au)"),
                         batch.add(element, kAccessible, "GetChildren", nullptr, "(a(so))"));
    }
    batch.run();
    if (depth == 0 && batch[calls[0].first].gone && batch[calls[0].second].gone) {
      // Gone, or never answering: listed afresh next time.
      applications.erase(application.bus);
      return std::nullopt;
    }
    std::vector<Reference> next;
    for (size_t i = 0; i < level.size(); ++i) {
      const uint64_t bits = stateBits(batch[calls[i].first]);
      // The application itself has no states; below it only what is shown counts (GTK 4 marks
      // some shown containers visible only).
      const uint64_t shown = (1ull << ATSPI_STATE_SHOWING) | (1ull << ATSPI_STATE_VISIBLE);
      if (depth > 0 && !(bits & shown)) continue;
      if (depth > 0 && (bits >> ATSPI_STATE_FOCUSED & 1u)) {
        focused = level[i];
        if (bits >> ATSPI_STATE_EDITABLE & 1u) return focused;
      }
      const Reply& children = batch[calls[i].second];
      if (!children.value) continue;
      GVariantPtr list(g_variant_get_child_value(children.value.get(), 0));
      const gsize count = g_variant_n_children(list.get());
      for (gsize c = 0; c < count && seen < kMostElements; ++c, ++seen) {
        const char* name = nullptr;
        const char* path = nullptr;
        g_variant_get_child(list.get(), c, "(&s&o)", &name, &path);
        next.push_back({name, path});
      }
    }
    level = std::move(next);
  }
  return focused;
}

std::optional<Reference> AtspiAccessibility::Tracker::applicationOf(Link& link, unsigned process) {
  auto find = [&]() -> std::optional<Reference> {
    for (const auto& [bus, application] : applications) {
      if (application.process == process) return Reference{bus, application.root};
    }
    return std::nullopt;
  };
  if (auto found = find()) return found;
  // Listed afresh: applications that left are dropped, new ones are asked their process.
  Reply reply =
      link.call(kRegistry, kRootPath, kAccessible, "GetChildren", nullptr, "(a(so))", timeout());
  if (!reply.value) return std::nullopt;
  std::map<std::string, Application> listed;
  GVariantPtr children(g_variant_get_child_value(reply.value.get(), 0));
  const gsize count = g_variant_n_children(children.get());
  for (gsize i = 0; i < count; ++i) {
    const char* bus = nullptr;
    const char* path = nullptr;
    g_variant_get_child(children.get(), i, "(&s&o)", &bus, &path);
    if (auto known = applications.find(bus); known != applications.end()) {
      listed.insert(*known);
      continue;
    }
    Reply pid =
        link.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                  "GetConnectionUnixProcessID", g_variant_new("(s)", bus), "(u)", timeout());
    if (!pid.value) continue;
    guint32 value = 0;
    g_variant_get(pid.value.get(), "(u)", &value);
    if (value == 0) continue;
    Reply toolkit = link.call(bus, path, "org.freedesktop.DBus.Properties", "Get",
                              g_variant_new("(ss)", "org.a11y.atspi.Application", "ToolkitName"),
                              "(v)", timeout());
    bool qt = false;
    if (toolkit.value) {
      GVariantPtr name;
      {
        GVariant* inner = nullptr;
        g_variant_get(toolkit.value.get(), "(v)", &inner);
        name.reset(inner);
      }
      qt = g_variant_is_of_type(name.get(), G_VARIANT_TYPE_STRING) &&
           std::string(g_variant_get_string(name.get(), nullptr)) == "Qt";
    }
    listed.emplace(bus, Application{value, path, qt});
    // Browsers build their whole tree (web pages included) only once an assistive client reads
    // an element's attributes.
    link.call(bus, path, kAccessible, "GetAttributes", nullptr, "(a{ss})", timeout());
  }
  applications = std::move(listed);
  return find();
}

std::optional<AtspiAccessibility::Tracker::Found> AtspiAccessibility::Tracker::findFocused(
    Link& link) {
  const unsigned process = activeWindowProcess();
  // The element found last time, while its window is in front and it keeps the focus; its
  // selection or caret is read in the same round.
  std::optional<Readings> lastReadings;
  if (last && (process == 0 || process == last->process)) {
    Batch batch(link.connection(), timeout());
    const size_t state = batch.add(last->element, kAccessible, "GetState", nullptr, "(au)");
    const auto calls = addRangeCalls(batch, last->element);
    batch.run();
    const auto has = hasFocus(batch[state]);
    Readings readings;
    readings.rangeRead = true;
    readings.range = rangeOf(batch[calls.selection], batch[calls.caret]);
    // What coordinates it takes was learnt the first time.
    readings.windowCoordinates = last->readings.windowCoordinates;
    readings.blocksAtTop = last->readings.blocksAtTop;
    readings.scrollBarsSought = last->readings.scrollBarsSought;
    readings.scrollBars = last->readings.scrollBars;
    readings.verticalBar = last->readings.verticalBar;
    if (has == true) return Found{last->element, last->process, std::move(readings)};
    if (has) {
      lastReadings = std::move(readings);
    } else {
      last.reset();
    }
  }
  if (process == 0) return std::nullopt;
  // An active window without AT-SPI: an element elsewhere would place the caret in a window
  // left behind.
  const auto application = applicationOf(link, process);
  if (!application) return std::nullopt;
  if (auto element = focusedIn(link, *application)) {
    last = Found{*element, process, {}};
    last->readings.blocksAtTop =
        applications.count(application->bus) != 0 && applications[application->bus].blocksAtTop;
    return last;
  }
  // A grabbed key (every hotkey) takes the focus from the focused window until the grab ends,
  // and the toolkit says so; the window manager's active window does not change meanwhile.
  if (last && last->process == process) {
    return Found{last->element, last->process, lastReadings.value_or(Readings{})};
  }
  return std::nullopt;
}

std::optional<Point> AtspiAccessibility::Tracker::activeWindowOrigin() {
  if (frontWindow) {
    auto front = frontWindow();
    return front ? front->origin : std::nullopt;
  }
  if (!x.open()) return std::nullopt;
  const Window window = activeWindow();
  if (!window) return std::nullopt;
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  int rootX = 0;
  int rootY = 0;
  Window child = 0;
  if (!XTranslateCoordinates(x, window, DefaultRootWindow(x.get()), 0, 0, &rootX, &rootY, &child)) {
    return std::nullopt;
  }
  // Left, right, top, bottom: the shadow a toolkit draws around its window inside it.
  long left = 0;
  long top = 0;
  if (XGetWindowProperty(x, window, gtkFrameExtents, 0, 4, False, XA_CARDINAL, &actual, &format,
                         &count, &after, &data) == Success &&
      data && actual == XA_CARDINAL && format == 32 && count == 4) {
    const auto* values = reinterpret_cast<const long*>(data);
    left = values[0];
    top = values[2];
  }
  if (data) XFree(data);
  return Point{static_cast<double>(rootX + left), static_cast<double>(rootY + top)};
}

unsigned AtspiAccessibility::Tracker::activeWindowProcess() {
  if (frontWindow) {
    auto front = frontWindow();
    return front ? front->process : 0;
  }
  if (!x.open()) return 0;
  activeWindow();
  return activeProcess;
}

void AtspiAccessibility::Tracker::takeNotices() {
  if (!x.open()) return;
  // Reads what has arrived without waiting for more.
  while (XEventsQueued(x, QueuedAfterReading) > 0) {
    XEvent event;
    XNextEvent(x, &event);
    if (event.type == PropertyNotify && event.xproperty.atom == netActiveWindow) {
      activeKnown = false;
    }
  }
}

Window AtspiAccessibility::Tracker::activeWindow() {
  takeNotices();
  if (activeKnown) return active;
  auto cardinal = [&](Window window, Atom property, Atom type) -> unsigned long {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    unsigned long value = 0;
    if (XGetWindowProperty(x, window, property, 0, 1, False, type, &actual, &format, &count, &after,
                           &data) == Success &&
        data && actual == type && format == 32 && count == 1) {
      value = *reinterpret_cast<unsigned long*>(data);
    }
    if (data) XFree(data);
    return value;
  };
  active = cardinal(DefaultRootWindow(x.get()), netActiveWindow, XA_WINDOW);
  activeProcess = active ? static_cast<unsigned>(cardinal(active, netWmPid, XA_CARDINAL)) : 0;
  activeKnown = active != 0 && activeProcess != 0;
  return active;
}

namespace {

// One accessible of another application. It answers from what the probe that found it read,
// and asks anything else on the calling thread, over the connection it was found on.
class AtspiElement : public AXElement {
 public:
  AtspiElement(std::shared_ptr<AtspiAccessibility::Tracker> tracker, std::shared_ptr<Link> link,
               Reference reference, Readings readings, OriginOf originOf)
      : tracker_(std::move(tracker)),
        link_(std::move(link)),
        reference_(std::move(reference)),
        readings_(std::move(readings)),
        originOf_(std::move(originOf)) {}

  std::optional<std::pair<int64_t, int64_t>> selectedTextRange() override {
    if (readings_.rangeRead) return readings_.range;
    Batch batch(link_->connection(), tracker_->timeout());
    const auto calls = addRangeCalls(batch, reference_);
    batch.run();
    return rangeOf(batch[calls.selection], batch[calls.caret]);
  }

  std::optional<Rect> boundsForRange(int64_t location, int64_t length) override {
    if (!inRange(location, length)) return std::nullopt;
    if (auto read = readings_.bounds.find({location, length}); read != readings_.bounds.end()) {
      return fromRoot(read->second);
    }
    return fromRoot(readBounds(*link_, reference_, location, length, tracker_->timeout(), readings_,
                               originOf_));
  }

  std::optional<std::string> stringForRange(int64_t location, int64_t length) override {
    if (!inRange(location, length)) return std::nullopt;
    if (auto read = readings_.strings.find({location, length}); read != readings_.strings.end()) {
      return read->second;
    }
    Batch batch(link_->connection(), tracker_->timeout());
    const size_t call = addStringCall(batch, reference_, location, length);
    batch.run();
    return stringOf(batch[call]);
  }

  std::optional<Point> position() override {
    if (readings_.positionRead) return fromRoot(readings_.position);
    Batch batch(link_->connection(), tracker_->timeout());
    const size_t call = addPositionCall(batch, reference_, readings_.windowCoordinates);
    batch.run();
    auto point = pointOf(batch[call]);
    if (!point || !readings_.windowCoordinates) return fromRoot(point);
    auto moved = onScreen(Rect{point->x, point->y, 0, 0}, readings_, originOf_);
    if (!moved) return std::nullopt;
    return accessibilityFromRoot(Point{moved->x, moved->y});
  }

 private:
  // What the core is handed is measured from the primary monitor's corner.
  template <typename T>
  static std::optional<T> fromRoot(const std::optional<T>& root) {
    if (!root) return std::nullopt;
    return accessibilityFromRoot(*root);
  }

  std::shared_ptr<AtspiAccessibility::Tracker> tracker_;
  std::shared_ptr<Link> link_;
  Reference reference_;
  Readings readings_;
  OriginOf originOf_;
};

}  // namespace

AtspiAccessibility::AtspiAccessibility(FrontWindowSource frontWindow)
    : tracker_(std::make_shared<Tracker>()) {
  tracker_->frontWindow = std::move(frontWindow);
  if (!tracker_->frontWindow) tracker_->x = XConnection("");
  tracker_->netActiveWindow = tracker_->x.atom("_NET_ACTIVE_WINDOW");
  tracker_->netWmPid = tracker_->x.atom("_NET_WM_PID");
  tracker_->gtkFrameExtents = tracker_->x.atom("_GTK_FRAME_EXTENTS");
  if (tracker_->x.open()) {
    // The window manager names the active window on the root window: a notice of it says when
    // to read it again.
    XSelectInput(tracker_->x, DefaultRootWindow(tracker_->x.get()), PropertyChangeMask);
    XFlush(tracker_->x);
  }
  const char* noBridge = g_getenv("NO_AT_BRIDGE");
  tracker_->announce = !noBridge || std::string(noBridge) == "0";
  auto tracker = tracker_;
  tracker_->thread = std::thread([tracker] { tracker->serve(); });
}

AtspiAccessibility::~AtspiAccessibility() {
  {
    std::lock_guard<std::mutex> signals(tracker_->signalMutex);
    tracker_->stopping = true;
  }
  tracker_->signal.notify_all();
  if (tracker_->thread.joinable()) tracker_->thread.join();
  std::lock_guard<std::mutex> lock(tracker_->mutex);
  tracker_->open.reset();
}

void AtspiAccessibility::prepare() {
  {
    std::lock_guard<std::mutex> signals(tracker_->signalMutex);
    tracker_->openWanted = true;
  }
  tracker_->signal.notify_all();
}

void AtspiAccessibility::setMessagingTimeout(float seconds) {
  if (!std::isfinite(seconds) || seconds <= 0) return;
  tracker_->timeoutMs = static_cast<int>(std::ceil(seconds * 1000.0f));
}

std::shared_ptr<AXElement> AtspiAccessibility::focusedElement() {
  std::lock_guard<std::mutex> lock(tracker_->mutex);
  auto link = tracker_->connect();
  if (!link) return nullptr;
  auto found = tracker_->findFocused(*link);
  if (found) {
    if (!found->readings.rangeRead) {
      Batch batch(link->connection(), tracker_->timeout());
      const auto calls = addRangeCalls(batch, found->element);
      batch.run();
      found->readings.rangeRead = true;
      found->readings.range = rangeOf(batch[calls.selection], batch[calls.caret]);
    }
    readAround(*link, found->element, tracker_->timeout(), found->readings,
               [this] { return tracker_->activeWindowOrigin(); });
    if (tracker_->last && tracker_->last->element == found->element) {
      auto& kept = tracker_->last->readings;
      kept.windowCoordinates = found->readings.windowCoordinates;
      kept.scrollBarsSought = found->readings.scrollBarsSought;
      kept.scrollBars = found->readings.scrollBars;
      kept.verticalBar = found->readings.verticalBar;
    }
  }
  tracker_->lastUse = std::chrono::steady_clock::now();
  tracker_->used();
  if (!found) return nullptr;
  // Asked later, outside this request: takes the lock again.
  std::weak_ptr<Tracker> weak = tracker_;
  OriginOf originOf = [weak]() -> std::optional<Point> {
    auto tracker = weak.lock();
    if (!tracker) return std::nullopt;
    std::lock_guard<std::mutex> guard(tracker->mutex);
    return tracker->activeWindowOrigin();
  };
  return std::make_shared<AtspiElement>(tracker_, link, found->element, std::move(found->readings),
                                        std::move(originOf));
}

}  // namespace vantrel::platform::linux_x11
