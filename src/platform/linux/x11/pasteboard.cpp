#include "platform/linux/x11/pasteboard.h"

#include <gtk/gtk.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <string_view>
#include <utility>

#include "common/utf8.h"
#include "platform/linux/glib_support.h"
#include "platform/linux/x_connection.h"

// Last: Xlib defines macros (Status, None, ...) that clash with names of the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <gdk/gdkx.h>
#include <xcb/xcb.h>

namespace vantrel::platform::linux_x11 {
namespace {

// How long one answer of the selection's owner may take, and a whole incremental transfer. Reads
// run off the main loop, so an owner that is merely slow still gets time to answer.
constexpr gint64 kAnswerWait = 1 * G_TIME_SPAN_SECOND;
constexpr gint64 kTransferWait = 5 * G_TIME_SPAN_SECOND;
// The most of a TARGETS answer that is read, in bytes as the server holds them (4 per atom): a
// list longer than that is not believed.
constexpr unsigned long kTargetsLimit = 16 * 1024;
// The longest text lent to PRIMARY, and the longest PRIMARY text kept meanwhile.
constexpr unsigned long kLendLimit = 16 * 1024 * 1024;
// How long the fire queue waits for the main loop to lend PRIMARY.
constexpr std::chrono::milliseconds kLendWait{2000};

// A property value as Xlib hands it over: items of 8, 16 or 32 bits, the 32-bit ones stored as
// `long`.
struct Value {
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  std::string bytes;
};

// A window of this process that GTK draws and answers selection requests for.
bool isOwnWindow(GdkWindow* window) {
  gpointer widget = nullptr;
  if (window) gdk_window_get_user_data(window, &widget);
  return widget != nullptr;
}

// How a request to the selection's owner ended.
enum class Answer { value, refused, silent, tooLong, failed };

// Runs `task` on the main loop and waits for it to end, at most `bound`; false when it had not
// begun by then (it then never runs).
bool runOnMainLoopWithin(std::function<void()> task, std::chrono::milliseconds bound) {
  struct Hop {
    std::mutex mutex;
    std::condition_variable done;
    bool ran = false;
    bool late = false;
  };
  auto hop = std::make_shared<Hop>();
  runOnMainLoop([hop, task = std::move(task)] {
    std::lock_guard lock(hop->mutex);
    if (hop->late) return;
    task();
    hop->ran = true;
    hop->done.notify_all();
  });
  std::unique_lock lock(hop->mutex);
  if (hop->done.wait_for(lock, bound, [&] { return hop->ran; })) return true;
  hop->late = true;
  return false;
}

// ISO 8859-1 (the STRING target) as UTF-8.
std::string latin1ToUtf8(std::string_view bytes) {
  std::string result;
  result.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      result += static_cast<char>(c);
    } else {
      result += static_cast<char>(0xC0 | (c >> 6));
      result += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return result;
}

}  // namespace

struct LinuxPasteboard::Selection {
  GdkDisplay* display = nullptr;
  Window root = None;  // where the ownership notices are asked for
  int fixesEventBase = -1;
  int64_t count = 0;
  std::string own;       // the text of the shell's last write
  bool serving = false;  // GTK serves `own` for this object
  // The change count of the last write an application was served (on the main loop), for the
  // fire queue waiting on it.
  std::mutex servedMutex;
  std::condition_variable servedChanged;
  int64_t ownCount = 0;
  int64_t servedCount = 0;
  GtkTargetEntry* targets = nullptr;
  int targetCount = 0;

  // PRIMARY while the shell serves it (main loop): the clipboard's text lent to a paste, then
  // the text PRIMARY held before.
  std::string primaryText;
  bool primaryServing = false;
  // Under `servedMutex`: a paste has PRIMARY now, has been served it, and the clipboard write
  // whose text it is (0: not one of the shell's).
  bool lending = false;
  bool lentRead = false;
  int64_t lentCount = 0;
  // The X client whose read of the lent text is the paste's (its resource ids' base; None: any).
  XID lentReader = None;
  XID clientMask = 0;  // the bits of a resource id that name its client
  // What PRIMARY held before the paste (none: it had no owner). Fire queue.
  std::optional<std::string> keptPrimary;

  // A connection of its own for reading, used only by the thread that reads (one at a time, under
  // `reading`), so that waiting for an owner's answer never mixes with the events of the main
  // loop. Atoms are the server's, the same on every connection.
  std::mutex reading;
  XConnection reader;
  int readerFixesBase = -1;
  // A new owner took the selection since the reader last looked (its XFixes notices, on the
  // reader's own connection): types and text read across such a change are not one copy's.
  bool ownerChanged = false;
  Window requestor = None;
  Atom clipboard = None;
  Atom property = None;
  Atom targetsAtom = None;
  Atom incr = None;
  Atom utf8 = None;
  Atom textPlainUtf8 = None;

  // Notes an ownership change of the clipboard among the reader's events.
  void note(const XEvent& event) {
    if (readerFixesBase >= 0 && event.type == readerFixesBase + XFixesSelectionNotify) {
      const auto* notice = reinterpret_cast<const XFixesSelectionNotifyEvent*>(&event);
      if (notice->selection == clipboard) ownerChanged = true;
    }
  }

  // Handles every event the server has sent the reader so far; answers to earlier requests are
  // of no use now.
  void drain() {
    XSync(reader, False);
    XEvent event;
    while (XPending(reader) > 0) {
      XNextEvent(reader, &event);
      note(event);
    }
  }

  // Waits until `wanted` accepts an event of the reader, at most until `deadline` (monotonic
  // microseconds); other events are only noted.
  bool waitFor(gint64 deadline, const std::function<bool(const XEvent&)>& wanted, XEvent& event) {
    for (;;) {
      while (XPending(reader) > 0) {
        XNextEvent(reader, &event);
        if (wanted(event)) return true;
        note(event);
      }
      const gint64 left = deadline - g_get_monotonic_time();
      if (left <= 0) return false;
      pollfd connection{ConnectionNumber(reader.get()), POLLIN, 0};
      poll(&connection, 1, static_cast<int>((left + 999) / 1000));
    }
  }

  // Reads the requestor's property whole, up to `maxBytes` bytes as the server holds them, and
  // deletes it. A longer value is left unread.
  Answer take(unsigned long maxBytes, Value& value) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(reader, requestor, property, 0, 0, False, AnyPropertyType, &type,
                           &format, &items, &after, &data) != Success) {
      return Answer::failed;
    }
    if (data) XFree(data);
    if (after > maxBytes) {
      XDeleteProperty(reader, requestor, property);
      return Answer::tooLong;
    }
    const long length = static_cast<long>((after + 3) / 4);
    data = nullptr;
    if (XGetWindowProperty(reader, requestor, property, 0, length, True, AnyPropertyType, &type,
                           &format, &items, &after, &data) != Success) {
      return Answer::failed;
    }
    value = Value{};
    value.type = type;
    value.format = format;
    value.items = items;
    const size_t unit = format == 8 ? 1 : format == 16 ? sizeof(short) : sizeof(long);
    if (data && format != 0) value.bytes.assign(reinterpret_cast<const char*>(data), items * unit);
    if (data) XFree(data);
    // Written again between the two looks: more than was allowed may have come.
    if (after > 0) {
      XDeleteProperty(reader, requestor, property);
      return Answer::tooLong;
    }
    return Answer::value;
  }

  // Asks the owner to convert the clipboard (or `selection`) to `target` and reads the answer,
  // at most `maxBytes` bytes of it (as the server holds them), waiting a bounded time.
  Answer convert(Atom target, unsigned long maxBytes, Value& whole, Atom selection = None) {
    const Atom from = selection == None ? clipboard : selection;
    XDeleteProperty(reader, requestor, property);
    drain();
    XConvertSelection(reader, from, target, property, requestor, CurrentTime);
    XFlush(reader);

    XEvent event;
    const bool answered = waitFor(
        g_get_monotonic_time() + kAnswerWait,
        [&](const XEvent& e) {
          return e.type == SelectionNotify && e.xselection.requestor == requestor &&
                 e.xselection.selection == from && e.xselection.target == target;
        },
        event);
    if (!answered) return Answer::silent;
    if (event.xselection.property == None) return Answer::refused;
    Answer answer = take(maxBytes, whole);
    if (answer != Answer::value || whole.type != incr) return answer;

    // An incremental transfer: the owner writes the next piece each time the property has been
    // deleted (as `take` did), and an empty piece ends it. The INCR value is a lower bound of the
    // size; reading stops once more than `maxBytes` has come.
    if (whole.format == 32 && whole.items == 1) {
      long lowerBound = 0;
      std::memcpy(&lowerBound, whole.bytes.data(), sizeof(long));
      if (lowerBound > 0 && static_cast<unsigned long>(lowerBound) > maxBytes) {
        return Answer::tooLong;
      }
    }
    whole = Value{};
    const gint64 limit = g_get_monotonic_time() + kTransferWait;
    for (;;) {
      const gint64 deadline = std::min(limit, g_get_monotonic_time() + kAnswerWait);
      const bool piece = waitFor(
          deadline,
          [&](const XEvent& e) {
            return e.type == PropertyNotify && e.xproperty.window == requestor &&
                   e.xproperty.atom == property && e.xproperty.state == PropertyNewValue;
          },
          event);
      if (!piece) return Answer::silent;
      const unsigned long read = whole.bytes.size();
      Value part;
      answer = take(maxBytes - std::min(read, maxBytes), part);
      if (answer != Answer::value) return answer;
      if (part.bytes.empty()) return Answer::value;
      whole.type = part.type;
      whole.format = part.format;
      whole.items += part.items;
      whole.bytes += part.bytes;
    }
  }

  // The text `selection` holds, as UTF-8 (or Latin-1 text, converted), at most `maxBytes`; none
  // when the owner offers no text, does not answer in time, or the text is longer. The caller
  // holds `reading`.
  std::optional<std::string> readText(Atom selection, unsigned long maxBytes) {
    Value value;
    bool latin1 = false;
    Answer answer = convert(utf8, maxBytes, value, selection);
    if (answer == Answer::refused) answer = convert(textPlainUtf8, maxBytes, value, selection);
    if (answer == Answer::refused) {
      answer = convert(XA_STRING, maxBytes, value, selection);
      latin1 = true;
    }
    if (answer != Answer::value || value.format != 8) return std::nullopt;
    if (latin1) return latin1ToUtf8(value.bytes);
    if (!utf8::valid(value.bytes)) return std::nullopt;
    return std::move(value.bytes);
  }

  // A new owner, as the X server reports it.
  void ownerSet(Window owner) {
    // The shell's writes counted themselves when made; a copy inside the shell's own page is not
    // one made by another application.
    if (isOwnWindow(gdk_x11_window_lookup_for_display(display, owner))) return;
    // Already replaced by a later owner, whose own notice counts (or the shell's write did).
    if (XGetSelectionOwner(GDK_DISPLAY_XDISPLAY(display), clipboard) != owner) return;
    ++count;
  }

  static GdkFilterReturn filter(GdkXEvent* raw, GdkEvent*, gpointer data) {
    auto* self = static_cast<Selection*>(data);
    const auto* event = static_cast<const XEvent*>(raw);
    if (self->fixesEventBase < 0 || event->type != self->fixesEventBase + XFixesSelectionNotify) {
      return GDK_FILTER_CONTINUE;
    }
    const auto* notice = reinterpret_cast<const XFixesSelectionNotifyEvent*>(event);
    // GDK may ask for the same notices on a window of its own; each change is counted once. An
    // owner giving the selection up puts nothing new on the clipboard.
    if (notice->window == self->root && notice->selection == self->clipboard &&
        notice->subtype == XFixesSetSelectionOwnerNotify && notice->owner != None) {
      self->ownerSet(notice->owner);
    }
    return GDK_FILTER_CONTINUE;
  }

  // Serves the shell's text.
  static void serve(GtkClipboard*, GtkSelectionData* data, guint, gpointer self) {
    auto* selection = static_cast<Selection*>(self);
    const std::string& text = selection->own;
    if (text.size() > static_cast<size_t>(G_MAXINT)) return;
    {
      std::lock_guard<std::mutex> lock(selection->servedMutex);
      selection->servedCount = selection->ownCount;
    }
    selection->servedChanged.notify_all();
    put(data, text);
  }

  // PRIMARY: a paste reading the lent text has read the clipboard write it came from.
  static void servePrimary(GtkClipboard*, GtkSelectionData* data, guint, gpointer self) {
    auto* selection = static_cast<Selection*>(self);
    const std::string& text = selection->primaryText;
    if (text.size() > static_cast<size_t>(G_MAXINT)) return;
    const XID requestor = requestorOf();
    {
      std::lock_guard<std::mutex> lock(selection->servedMutex);
      if (selection->lending && (selection->lentReader == None || requestor == None ||
                                 (requestor & selection->clientMask) == selection->lentReader)) {
        selection->lentRead = true;
        selection->servedCount = std::max(selection->servedCount, selection->lentCount);
      }
    }
    selection->servedChanged.notify_all();
    put(data, text);
  }

  // The window that asked for the selection now being served (None where GTK does not say).
  static XID requestorOf() {
    XID requestor = None;
    if (GdkEvent* event = gtk_get_current_event()) {
      if (event->type == GDK_SELECTION_REQUEST && event->selection.requestor) {
        requestor = gdk_x11_window_get_xid(event->selection.requestor);
      }
      gdk_event_free(event);
    }
    return requestor;
  }

  static void forgetPrimary(GtkClipboard*, gpointer self) {
    static_cast<Selection*>(self)->primaryServing = false;
  }

  // Puts `text` whole into `data`. GTK's own conversions stop at a NUL, so UTF-8 targets get the
  // bytes as they are, and every other text target gets GTK's conversion of each NUL-free piece,
  // joined by NUL again.
  static void put(GtkSelectionData* data, const std::string& text) {
    const GdkAtom target = gtk_selection_data_get_target(data);
    if (target == gdk_atom_intern_static_string("UTF8_STRING") ||
        target == gdk_atom_intern_static_string("text/plain;charset=utf-8")) {
      gtk_selection_data_set(data, target, 8, reinterpret_cast<const guchar*>(text.data()),
                             static_cast<gint>(text.size()));
      return;
    }
    if (text.find('\0') == std::string::npos) {
      gtk_selection_data_set_text(data, text.data(), static_cast<gint>(text.size()));
      return;
    }
    std::string joined;
    GdkAtom type = target;
    size_t from = 0;
    for (;;) {
      const size_t nul = std::min(text.find('\0', from), text.size());
      if (nul == from) {
        if (nul == text.size()) break;
        joined += '\0';
        from = nul + 1;
        continue;
      }
      GtkSelectionData* piece = gtk_selection_data_copy(data);
      const bool converted =
          gtk_selection_data_set_text(piece, text.data() + from, static_cast<gint>(nul - from));
      gint length = 0;
      const guchar* bytes = gtk_selection_data_get_data_with_length(piece, &length);
      if (converted && gtk_selection_data_get_format(piece) == 8 && length >= 0) {
        type = gtk_selection_data_get_data_type(piece);
        joined.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
      }
      gtk_selection_data_free(piece);
      if (!converted) return;
      if (nul == text.size()) break;
      joined += '\0';
      from = nul + 1;
    }
    if (joined.size() > static_cast<size_t>(G_MAXINT)) return;
    gtk_selection_data_set(data, type, 8, reinterpret_cast<const guchar*>(joined.data()),
                           static_cast<gint>(joined.size()));
  }

  static void forget(GtkClipboard*, gpointer self) {
    static_cast<Selection*>(self)->serving = false;
  }
};

LinuxPasteboard::LinuxPasteboard(GdkDisplay* display) : selection_(std::make_unique<Selection>()) {
  Selection& s = *selection_;
  s.display = display;
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  // Every client's resource ids share the layout the server gave this one.
  s.clientMask = ~static_cast<XID>(xcb_get_setup(XGetXCBConnection(xdisplay))->resource_id_mask);

  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, 0);
  s.targets = gtk_target_table_new_from_list(list, &s.targetCount);
  gtk_target_list_unref(list);

  s.reader = XConnection(DisplayString(xdisplay), XConnection::Errors::unwatched);
  if (s.reader.open()) {
    const Window root = DefaultRootWindow(s.reader.get());
    s.requestor = XCreateSimpleWindow(s.reader, root, 0, 0, 1, 1, 0, 0, 0);
    // Incremental transfers go by property changes.
    XSelectInput(s.reader, s.requestor, PropertyChangeMask);
    s.property = s.reader.atom("VANTREL_CLIPBOARD");
    s.targetsAtom = s.reader.atom("TARGETS");
    s.incr = s.reader.atom("INCR");
    s.utf8 = s.reader.atom("UTF8_STRING");
    s.textPlainUtf8 = s.reader.atom("text/plain;charset=utf-8");
  }
  s.clipboard = gdk_x11_get_xatom_by_name_for_display(display, "CLIPBOARD");
  int readerErrorBase = 0;
  if (s.reader.open() && XFixesQueryExtension(s.reader, &s.readerFixesBase, &readerErrorBase)) {
    int major = 5;
    int minor = 0;
    XFixesQueryVersion(s.reader, &major, &minor);
    // Ownership changes reach the reader too, in order with the owners' answers.
    XFixesSelectSelectionInput(s.reader, s.requestor, s.clipboard,
                               XFixesSetSelectionOwnerNotifyMask);
  } else {
    s.readerFixesBase = -1;
  }

  int errorBase = 0;
  if (XFixesQueryExtension(xdisplay, &s.fixesEventBase, &errorBase)) {
    int major = 5;
    int minor = 0;
    XFixesQueryVersion(xdisplay, &major, &minor);
    s.root = DefaultRootWindow(xdisplay);
    gdk_x11_display_error_trap_push(display);
    XFixesSelectSelectionInput(xdisplay, s.root, s.clipboard, XFixesSetSelectionOwnerNotifyMask);
    if (gdk_x11_display_error_trap_pop(display) == 0) {
      gdk_window_add_filter(nullptr, Selection::filter, &s);
    } else {
      s.fixesEventBase = -1;
    }
  } else {
    s.fixesEventBase = -1;
  }
}

LinuxPasteboard::~LinuxPasteboard() {
  Selection& s = *selection_;
  if (s.fixesEventBase >= 0) gdk_window_remove_filter(nullptr, Selection::filter, &s);
  // GTK must not call back into this object once it is gone.
  if (s.serving) {
    gtk_clipboard_clear(gtk_clipboard_get_for_display(s.display, GDK_SELECTION_CLIPBOARD));
  }
  if (s.primaryServing) {
    gtk_clipboard_clear(gtk_clipboard_get_for_display(s.display, GDK_SELECTION_PRIMARY));
  }
  {
    // A read under way ends first (its waits are bounded); later reads find no connection.
    std::lock_guard lock(s.reading);
    s.reader.close();
  }
  gtk_target_table_free(s.targets, s.targetCount);
}

int64_t LinuxPasteboard::changeCount() {
  return selection_->count;
}

std::optional<std::vector<std::string>> LinuxPasteboard::types() {
  Selection& s = *selection_;
  std::lock_guard lock(s.reading);
  if (!s.reader.open()) return std::nullopt;
  // Ownership changes from here on make the following text read void.
  s.drain();
  s.ownerChanged = false;
  // Nobody owns the clipboard: there is nothing on it.
  if (XGetSelectionOwner(s.reader, s.clipboard) == None) return std::vector<std::string>{};

  Value value;
  if (s.convert(s.targetsAtom, kTargetsLimit, value) != Answer::value) return std::nullopt;
  if (value.format != 32) return std::nullopt;
  std::vector<std::string> names;
  if (value.items == 0) return names;
  std::vector<Atom> atoms(value.items);
  std::memcpy(atoms.data(), value.bytes.data(), value.items * sizeof(Atom));
  std::vector<char*> atomNames(atoms.size(), nullptr);
  // Atoms the server does not know (from a faulty owner) come back without a name and are left
  // out; the error they cause goes to GDK's handler, which ignores connections it does not own.
  XGetAtomNames(s.reader, atoms.data(), static_cast<int>(atoms.size()), atomNames.data());
  for (char* name : atomNames) {
    if (!name) continue;
    names.emplace_back(name);
    XFree(name);
  }
  return names;
}

PasteboardText LinuxPasteboard::string(size_t maxBytes) {
  Selection& s = *selection_;
  std::lock_guard lock(s.reading);
  if (!s.reader.open()) return {};
  const unsigned long limit = static_cast<unsigned long>(
      std::min<size_t>(maxBytes, std::numeric_limits<unsigned long>::max() - 4));
  // Only the text of the owner whose types were read.
  s.drain();
  if (s.ownerChanged) return {};

  Value value;
  Answer answer = s.convert(s.utf8, limit, value);
  // Only a refusal is worth a second question; an owner that did not answer will not now.
  if (answer == Answer::refused) answer = s.convert(s.textPlainUtf8, limit, value);
  s.drain();
  if (s.ownerChanged) return {};
  if (answer == Answer::tooLong) return {std::nullopt, true};
  if (answer != Answer::value || value.format != 8 || !utf8::valid(value.bytes)) return {};
  if (value.bytes.size() > maxBytes) return {std::nullopt, true};
  return {std::move(value.bytes), false};
}

void LinuxPasteboard::setString(const std::string& text) {
  Selection& s = *selection_;
  // Counted at once; the notice of this write is not counted again.
  ++s.count;
  s.own = text;
  {
    std::lock_guard<std::mutex> lock(s.servedMutex);
    s.ownCount = s.count;
  }
  GtkClipboard* clipboard = gtk_clipboard_get_for_display(s.display, GDK_SELECTION_CLIPBOARD);
  if (gtk_clipboard_set_with_data(clipboard, s.targets, static_cast<guint>(s.targetCount),
                                  Selection::serve, Selection::forget, &s)) {
    s.serving = true;
  }
}

bool LinuxPasteboard::waitUntilRead(int64_t count, double seconds) {
  Selection& s = *selection_;
  std::unique_lock<std::mutex> lock(s.servedMutex);
  return s.servedChanged.wait_for(lock, std::chrono::duration<double>(seconds),
                                  [&] { return s.servedCount >= count; });
}

// ---- PRIMARY lent to a paste -----------------------------------------------------------------

bool LinuxPasteboard::lendPrimary(uint64_t reader) {
  Selection& s = *selection_;
  std::optional<std::string> text;
  std::optional<std::string> kept;
  {
    std::lock_guard lock(s.reading);
    if (!s.reader.open()) return false;
    // What a paste of the clipboard would insert, also when the shell wrote it.
    if (XGetSelectionOwner(s.reader, s.clipboard) == None) return false;
    text = s.readText(s.clipboard, kLendLimit);
    if (!text) return false;
    // PRIMARY's text must come back afterwards: unread, it is not taken.
    if (XGetSelectionOwner(s.reader, XA_PRIMARY) != None) {
      kept = s.readText(XA_PRIMARY, kLendLimit);
      if (!kept) return false;
    }
  }
  bool lent = false;
  const bool ran = runOnMainLoopWithin(
      [&] {
        {
          std::lock_guard<std::mutex> lock(s.servedMutex);
          s.lending = true;
          s.lentRead = false;
          s.lentReader = reader != 0 ? static_cast<XID>(reader) & s.clientMask : None;
          s.lentCount = s.serving && s.own == *text ? s.ownCount : 0;
        }
        s.primaryText = *text;
        if (!s.primaryServing) {
          GtkClipboard* primary = gtk_clipboard_get_for_display(s.display, GDK_SELECTION_PRIMARY);
          s.primaryServing =
              gtk_clipboard_set_with_data(primary, s.targets, static_cast<guint>(s.targetCount),
                                          Selection::servePrimary, Selection::forgetPrimary, &s);
        }
        lent = s.primaryServing;
        if (!lent) {
          std::lock_guard<std::mutex> lock(s.servedMutex);
          s.lending = false;
        }
      },
      kLendWait);
  if (!ran || !lent) return false;
  s.keptPrimary = std::move(kept);
  return true;
}

bool LinuxPasteboard::waitPrimaryRead(double seconds) {
  Selection& s = *selection_;
  std::unique_lock<std::mutex> lock(s.servedMutex);
  return s.servedChanged.wait_for(lock, std::chrono::duration<double>(seconds),
                                  [&] { return s.lentRead; });
}

void LinuxPasteboard::returnPrimary() {
  Selection& s = *selection_;
  // In order with the main loop's other work: a later paste lends PRIMARY after this.
  runOnMainLoop([&s, kept = std::move(s.keptPrimary)] {
    {
      std::lock_guard<std::mutex> lock(s.servedMutex);
      s.lending = false;
      s.lentCount = 0;
    }
    // Another owner took PRIMARY meanwhile: that selection is newer than the one kept.
    if (!s.primaryServing) return;
    if (kept) {
      s.primaryText = *kept;
    } else {
      s.primaryText.clear();
      gtk_clipboard_clear(gtk_clipboard_get_for_display(s.display, GDK_SELECTION_PRIMARY));
    }
  });
  s.keptPrimary.reset();
}

}  // namespace vantrel::platform::linux_x11
