#include "platform/linux/x11/x11_paste_chord.h"

// Last: Xlib defines macros (Status, None, ...) that clash with names of the headers above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vantrel::platform::linux_x11 {
namespace {

std::optional<WindowClass> classOf(Display* display, Window window) {
  XClassHint hint{};
  if (!XGetClassHint(display, window, &hint)) return std::nullopt;
  WindowClass result;
  if (hint.res_name) {
    result.instance = hint.res_name;
    XFree(hint.res_name);
  }
  if (hint.res_class) {
    result.windowClass = hint.res_class;
    XFree(hint.res_class);
  }
  return result;
}

}  // namespace

std::optional<WindowClass> focusedWindowClass(Display* display, XID active) {
  if (active) {
    if (auto found = classOf(display, active)) return found;
  }
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  // The focus may sit on a child of the toplevel that carries the class.
  for (int depth = 0; focus != None && focus != PointerRoot && depth < 32; ++depth) {
    if (auto found = classOf(display, focus)) return found;
    Window root = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, focus, &root, &parent, &children, &count)) break;
    if (children) XFree(children);
    if (parent == root) break;
    focus = parent;
  }
  return std::nullopt;
}

std::optional<ChosenChord> findPasteChord(Display* display, PasteStyle style) {
  XkbDescPtr xkb = XkbGetMap(display, XkbAllClientInfoMask, XkbUseCoreKbd);
  if (!xkb) return std::nullopt;
  XkbStateRec state{};
  XkbGetState(display, XkbUseCoreKbd, &state);
  const unsigned group = state.group;
  auto keysymAt = [&](unsigned keycode, bool shift, bool control) -> uint32_t {
    if (keycode < xkb->min_key_code || keycode > xkb->max_key_code) return 0;
    if (xkb->map->modmap && xkb->map->modmap[keycode] != 0) return 0;
    const unsigned mods = (shift ? ShiftMask : 0u) | (control ? ControlMask : 0u);
    unsigned consumed = 0;
    KeySym keysym = NoSymbol;
    if (!XkbTranslateKeyCode(xkb, static_cast<KeyCode>(keycode), XkbBuildCoreState(mods, group),
                             &consumed, &keysym)) {
      return 0;
    }
    return static_cast<uint32_t>(keysym);
  };
  auto chosen = choosePasteChord(style, xkb->min_key_code, xkb->max_key_code, keysymAt);
  XkbFreeKeyboard(xkb, 0, True);
  return chosen;
}

}  // namespace vantrel::platform::linux_x11
