#include "platform/linux/pasteboard.h"

#include <gtk/gtk.h>
#include <poll.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <string_view>
#include <utility>

// Last: Xlib defines macros (Status, None, ...) that clash with names of the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <gdk/gdkx.h>

namespace vantrel::platform::linux_x11 {
namespace {

// How long one answer of the selection's owner may take, and a whole incremental transfer.
constexpr gint64 kAnswerWait = 200 * G_TIME_SPAN_MILLISECOND;
constexpr gint64 kTransferWait = 2 * G_TIME_SPAN_SECOND;

// A property value as Xlib hands it over: items of 8, 16 or 32 bits, the 32-bit ones stored as
// `long`.
struct Value {
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  std::string bytes;
};

// UTF-8 text; NUL characters are allowed (the validator of GLib refuses them).
bool isUtf8(std::string_view text) {
  size_t from = 0;
  while (from <= text.size()) {
    size_t nul = text.find('\0', from);
    if (nul == std::string_view::npos) nul = text.size();
    if (!g_utf8_validate(text.data() + from, static_cast<gssize>(nul - from), nullptr)) {
      return false;
    }
    from = nul + 1;
  }
  return true;
}

// A window of this process that GTK draws and answers selection requests for.
bool isOwnWindow(GdkWindow* window) {
  gpointer widget = nullptr;
  if (window) gdk_window_get_user_data(window, &widget);
  return widget != nullptr;
}

bool ownedLocally(GdkDisplay* display) {
  return isOwnWindow(gdk_selection_owner_get_for_display(display, GDK_SELECTION_CLIPBOARD));
}

}  // namespace

struct LinuxPasteboard::Selection {
  GdkDisplay* display = nullptr;
  Window root = None;  // where the ownership notices are asked for
  int fixesEventBase = -1;
  int64_t count = 0;
  std::string own;       // the text of the shell's last write
  bool serving = false;  // GTK serves `own` for this object
  GtkTargetEntry* targets = nullptr;
  int targetCount = 0;

  // A connection of its own for reading, so that waiting for an owner's answer never mixes with
  // the events of the main loop. Atoms are the server's, the same on every connection.
  Display* reader = nullptr;
  Window requestor = None;
  Atom clipboard = None;
  Atom property = None;
  Atom targetsAtom = None;
  Atom incr = None;
  Atom utf8 = None;
  Atom textPlainUtf8 = None;

  // Waits until `wanted` accepts an event of the reader, at most until `deadline` (monotonic
  // microseconds); other events are dropped.
  bool waitFor(gint64 deadline, const std::function<bool(const XEvent&)>& wanted, XEvent& event) {
    for (;;) {
      while (XPending(reader) > 0) {
        XNextEvent(reader, &event);
        if (wanted(event)) return true;
      }
      const gint64 left = deadline - g_get_monotonic_time();
      if (left <= 0) return false;
      pollfd connection{ConnectionNumber(reader), POLLIN, 0};
      poll(&connection, 1, static_cast<int>((left + 999) / 1000));
    }
  }

  // Reads the requestor's property whole and deletes it.
  std::optional<Value> take() {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(reader, requestor, property, 0, 0, False, AnyPropertyType, &type,
                           &format, &items, &after, &data) != Success) {
      return std::nullopt;
    }
    if (data) XFree(data);
    const long length = static_cast<long>(std::min<unsigned long>((after + 3) / 4, LONG_MAX / 4));
    data = nullptr;
    if (XGetWindowProperty(reader, requestor, property, 0, length, True, AnyPropertyType, &type,
                           &format, &items, &after, &data) != Success) {
      return std::nullopt;
    }
    Value value;
    value.type = type;
    value.format = format;
    value.items = items;
    const size_t unit = format == 8 ? 1 : format == 16 ? sizeof(short) : sizeof(long);
    if (data && format != 0) value.bytes.assign(reinterpret_cast<const char*>(data), items * unit);
    if (data) XFree(data);
    return value;
  }

  // Asks the owner to convert the clipboard to `target`; none when it refuses (`refused` is set)
  // or does not answer in time.
  std::optional<Value> convert(Atom target, bool* refused = nullptr) {
    if (refused) *refused = false;
    if (!reader) return std::nullopt;
    // Late answers to earlier requests are of no use now.
    XSync(reader, False);
    XEvent event;
    while (XPending(reader) > 0) XNextEvent(reader, &event);
    XDeleteProperty(reader, requestor, property);
    XConvertSelection(reader, clipboard, target, property, requestor, CurrentTime);
    XFlush(reader);

    const bool answered = waitFor(
        g_get_monotonic_time() + kAnswerWait,
        [&](const XEvent& e) {
          return e.type == SelectionNotify && e.xselection.requestor == requestor &&
                 e.xselection.selection == clipboard && e.xselection.target == target;
        },
        event);
    if (!answered) return std::nullopt;
    if (event.xselection.property == None) {
      if (refused) *refused = true;
      return std::nullopt;
    }
    auto value = take();
    if (!value || value->type != incr) return value;

    // An incremental transfer: the owner writes the next piece each time the property has been
    // deleted (as `take` did), and an empty piece ends it.
    Value whole;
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
      if (!piece) return std::nullopt;
      auto part = take();
      if (!part) return std::nullopt;
      if (part->bytes.empty()) return whole;
      whole.type = part->type;
      whole.format = part->format;
      whole.items += part->items;
      whole.bytes += part->bytes;
    }
  }

  // A new owner, as the X server reports it.
  void ownerSet(Window owner) {
    // The shell's writes counted themselves when made; a copy inside the shell's own page is not
    // one made by another application.
    if (isOwnWindow(gdk_x11_window_lookup_for_display(display, owner))) return;
    // Already replaced by a later owner, whose own notice counts (or the shell's write did).
    if (reader && XGetSelectionOwner(reader, clipboard) != owner) return;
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

  static void serve(GtkClipboard*, GtkSelectionData* data, guint, gpointer self) {
    const std::string& text = static_cast<Selection*>(self)->own;
    if (text.size() > static_cast<size_t>(G_MAXINT)) return;
    gtk_selection_data_set_text(data, text.data(), static_cast<gint>(text.size()));
  }

  static void forget(GtkClipboard*, gpointer self) {
    static_cast<Selection*>(self)->serving = false;
  }
};

LinuxPasteboard::LinuxPasteboard(GdkDisplay* display) : selection_(std::make_unique<Selection>()) {
  Selection& s = *selection_;
  s.display = display;
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);

  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, 0);
  s.targets = gtk_target_table_new_from_list(list, &s.targetCount);
  gtk_target_list_unref(list);

  s.reader = XOpenDisplay(DisplayString(xdisplay));
  if (s.reader) {
    const Window root = DefaultRootWindow(s.reader);
    s.requestor = XCreateSimpleWindow(s.reader, root, 0, 0, 1, 1, 0, 0, 0);
    // Incremental transfers go by property changes.
    XSelectInput(s.reader, s.requestor, PropertyChangeMask);
    s.property = XInternAtom(s.reader, "VANTREL_CLIPBOARD", False);
    s.targetsAtom = XInternAtom(s.reader, "TARGETS", False);
    s.incr = XInternAtom(s.reader, "INCR", False);
    s.utf8 = XInternAtom(s.reader, "UTF8_STRING", False);
    s.textPlainUtf8 = XInternAtom(s.reader, "text/plain;charset=utf-8", False);
  }
  s.clipboard = gdk_x11_get_xatom_by_name_for_display(display, "CLIPBOARD");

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
  if (s.reader) XCloseDisplay(s.reader);
  gtk_target_table_free(s.targets, s.targetCount);
}

int64_t LinuxPasteboard::changeCount() {
  return selection_->count;
}

std::vector<std::string> LinuxPasteboard::types() {
  Selection& s = *selection_;
  std::vector<std::string> names;
  if (ownedLocally(s.display)) {
    // GTK answers its own selections at once, without a nested main loop.
    GtkClipboard* clipboard = gtk_clipboard_get_for_display(s.display, GDK_SELECTION_CLIPBOARD);
    GtkSelectionData* data =
        gtk_clipboard_wait_for_contents(clipboard, gdk_atom_intern_static_string("TARGETS"));
    GdkAtom* atoms = nullptr;
    gint count = 0;
    if (data && gtk_selection_data_get_targets(data, &atoms, &count)) {
      for (gint i = 0; i < count; ++i) {
        gchar* name = gdk_atom_name(atoms[i]);
        if (name) names.emplace_back(name);
        g_free(name);
      }
      g_free(atoms);
    }
    if (data) gtk_selection_data_free(data);
    return names;
  }

  auto value = s.convert(s.targetsAtom);
  if (!value || value->format != 32 || value->items == 0) return names;
  std::vector<Atom> atoms(value->items);
  std::memcpy(atoms.data(), value->bytes.data(), value->items * sizeof(Atom));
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

std::optional<std::string> LinuxPasteboard::string() {
  Selection& s = *selection_;
  if (ownedLocally(s.display)) {
    GtkClipboard* clipboard = gtk_clipboard_get_for_display(s.display, GDK_SELECTION_CLIPBOARD);
    gchar* text = gtk_clipboard_wait_for_text(clipboard);
    if (!text) return std::nullopt;
    std::string result(text);
    g_free(text);
    return result;
  }

  bool refused = false;
  std::optional<Value> value = s.convert(s.utf8, &refused);
  // Only a refusal is worth a second question; an owner that did not answer will not now.
  if (!value && refused) value = s.convert(s.textPlainUtf8);
  if (!value || value->format != 8 || !isUtf8(value->bytes)) return std::nullopt;
  return std::move(value->bytes);
}

void LinuxPasteboard::setString(const std::string& text) {
  Selection& s = *selection_;
  // Counted at once; the notice of this write is not counted again.
  ++s.count;
  s.own = text;
  GtkClipboard* clipboard = gtk_clipboard_get_for_display(s.display, GDK_SELECTION_CLIPBOARD);
  if (gtk_clipboard_set_with_data(clipboard, s.targets, static_cast<guint>(s.targetCount),
                                  Selection::serve, Selection::forget, &s)) {
    s.serving = true;
  }
}

}  // namespace vantrel::platform::linux_x11
