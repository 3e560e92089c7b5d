#include "platform/linux/wayland/kde_keys.h"

#include <xkbcommon/xkbcommon.h>

#include "platform/platform.h"

namespace vantrel::platform::linux_wayland {

int qtKey(uint32_t keysym) {
  if (keysym >= XKB_KEY_a && keysym <= XKB_KEY_z) return static_cast<int>(keysym - XKB_KEY_a + 'A');
  if (keysym >= 0x20 && keysym <= 0x7e) return static_cast<int>(keysym);
  if (keysym >= XKB_KEY_F1 && keysym <= XKB_KEY_F35) {
    return 0x01000030 + static_cast<int>(keysym - XKB_KEY_F1);
  }
  switch (keysym) {
    case XKB_KEY_Escape:
      return 0x01000000;
    case XKB_KEY_Tab:
      return 0x01000001;
    case XKB_KEY_BackSpace:
      return 0x01000003;
    case XKB_KEY_Return:
      return 0x01000004;
    case XKB_KEY_KP_Enter:
      return 0x01000005;
    case XKB_KEY_Insert:
      return 0x01000006;
    case XKB_KEY_Delete:
      return 0x01000007;
    case XKB_KEY_Pause:
      return 0x01000008;
    case XKB_KEY_Print:
      return 0x01000009;
    case XKB_KEY_Home:
      return 0x01000010;
    case XKB_KEY_End:
      return 0x01000011;
    case XKB_KEY_Left:
      return 0x01000012;
    case XKB_KEY_Up:
      return 0x01000013;
    case XKB_KEY_Right:
      return 0x01000014;
    case XKB_KEY_Down:
      return 0x01000015;
    case XKB_KEY_Prior:
      return 0x01000016;
    case XKB_KEY_Next:
      return 0x01000017;
    default:
      return 0;
  }
}

int qtModifiers(uint64_t flags) {
  int modifiers = 0;
  if (flags & kFlagShift) modifiers |= 0x02000000;
  if (flags & kFlagCommand) modifiers |= 0x04000000;
  if (flags & kFlagOption) modifiers |= 0x08000000;
  if (flags & kFlagControl) modifiers |= 0x10000000;
  return modifiers;
}

}  // namespace vantrel::platform::linux_wayland
