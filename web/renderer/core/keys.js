// Keys and hotkey chords.
//
// keytable.json holds one row per physical key: {mac, code, x11, label}. `mac` is the macOS
// virtual key code that hotkey bindings and synthetic keys carry, `code` the DOM
// KeyboardEvent.code the page sees for that key, `x11` the X keycode of the same key under the
// evdev keymap (Linux evdev scancode + 8), `label` the name shown to the user. The Linux backend
// of the shell reads the same file to turn binding key codes into X keycodes and back, so the
// page and the shell always agree on which physical key a code means.
//
// Key positions map physically: the row of the Command key (55) is the key left of the space bar
// that X calls Super_L (133), Option (58) is Alt_L (64), Control (59) is Control_L (37).
//
// Modifier flags map by role, the way a Linux user expects shortcuts to read:
//
//   chord flag   macOS name   held on Linux
//   meta         Command      Ctrl
//   ctrl         Control      Super
//   alt          Option       Alt
//   shift        Shift        Shift
//
// so the paste chord Command-V is Ctrl+V on Linux, and a binding {key: 49, meta: true, alt: true}
// is pressed as Ctrl+Alt+Space. The recorder below turns a pressed chord into this form and
// labels chords in the platform's words.

export const PASTE_KEY = 9; // the V key

// DOM codes some engines still report under older names.
const CODE_ALIASES = { OSLeft: 'MetaLeft', OSRight: 'MetaRight' };

// Keys that only modify: pressing them alone never completes a chord.
const MODIFIER_CODES = new Set([
  'ShiftLeft', 'ShiftRight', 'ControlLeft', 'ControlRight', 'AltLeft', 'AltRight',
  'MetaLeft', 'MetaRight', 'OSLeft', 'OSRight', 'CapsLock', 'Fn', 'FnLock', 'AltGraph',
]);

export function createKeyTable(entries) {
  const rows = Array.isArray(entries) ? entries.filter(validRow) : [];
  const byMac = new Map();
  const byCode = new Map();
  for (const row of rows) {
    if (!byMac.has(row.mac)) byMac.set(row.mac, row);
    if (!byCode.has(row.code)) byCode.set(row.code, row);
  }
  return {
    rows,
    byMac: (mac) => byMac.get(mac) || null,
    byCode: (code) => byCode.get(CODE_ALIASES[code] || code) || null,
    label: (mac) => (byMac.has(mac) ? byMac.get(mac).label : `키 ${mac}`),
  };
}

function validRow(row) {
  return row && Number.isInteger(row.mac) && typeof row.code === 'string' &&
    Number.isInteger(row.x11) && typeof row.label === 'string';
}

export function isModifierCode(code) {
  return MODIFIER_CODES.has(code);
}

const SUPER_CODES = ['MetaLeft', 'MetaRight', 'OSLeft', 'OSRight'];

// The chord flags held during a keyboard event, in binding terms (see the table at the top).
// WebKitGTK does not set metaKey while Super is held, so the caller may pass the set of modifier
// key codes it saw go down and not yet up.
export function flagsFromEvent(event, platform, held = new Set()) {
  const linux = platform !== 'mac';
  const superHeld = Boolean(event.metaKey) || SUPER_CODES.some((code) => held.has(code));
  return {
    meta: Boolean(linux ? event.ctrlKey : event.metaKey),
    ctrl: Boolean(linux ? superHeld : event.ctrlKey),
    alt: Boolean(event.altKey),
    shift: Boolean(event.shiftKey),
  };
}

// Reads one keydown for the recorder. Returns
//   {kind: 'chord', chord}     a key with its modifiers: a complete binding
//   {kind: 'modifiers', flags} only modifier keys so far
//   {kind: 'unknown', flags}   a key the table does not know
export function readChord(event, table, platform, held) {
  const flags = flagsFromEvent(event, platform, held);
  if (isModifierCode(event.code)) return { kind: 'modifiers', flags };
  const row = table.byCode(event.code);
  if (!row) return { kind: 'unknown', flags };
  return { kind: 'chord', chord: { key: row.mac, ...flags } };
}

const LINUX_WORDS = [['meta', 'Ctrl'], ['ctrl', 'Super'], ['alt', 'Alt'], ['shift', 'Shift']];
const MAC_SIGNS = [['ctrl', '⌃'], ['alt', '⌥'], ['shift', '⇧'], ['meta', '⌘']];

// "Ctrl+Alt+Space" on Linux, "⌥⌘Space" on macOS. A chord without a key (modifiers held while
// recording) ends with the modifiers.
export function chordLabel(chord, table, platform) {
  if (!chord) return '';
  const hasKey = Number.isInteger(chord.key);
  const keyLabel = hasKey ? table.label(chord.key) : '';
  if (platform === 'mac') {
    return MAC_SIGNS.filter(([flag]) => chord[flag]).map(([, sign]) => sign).join('') + keyLabel;
  }
  const parts = LINUX_WORDS.filter(([flag]) => chord[flag]).map(([, word]) => word);
  if (hasKey) parts.push(keyLabel);
  return parts.join('+');
}

export function sameChord(a, b) {
  return Boolean(a && b) && a.key === b.key && Boolean(a.meta) === Boolean(b.meta) &&
    Boolean(a.ctrl) === Boolean(b.ctrl) && Boolean(a.alt) === Boolean(b.alt) &&
    Boolean(a.shift) === Boolean(b.shift);
}

// The system paste chord (Ctrl+V on Linux, Command-V on macOS).
export function isPasteChord(chord) {
  return sameChord(chord, { key: PASTE_KEY, meta: true });
}

export function hasModifier(chord) {
  return Boolean(chord && (chord.meta || chord.ctrl || chord.alt || chord.shift));
}

// A chord with no modifier, or with Shift only, on a key that produces text: binding it would
// take that character away from every application.
export function takesTyping(chord, table) {
  if (!chord || chord.meta || chord.ctrl || chord.alt) return false;
  const row = table.byMac(chord.key);
  if (!row) return false;
  return /^(Key|Digit|Numpad\d)/.test(row.code) ||
    ['Space', 'Enter', 'Tab', 'Backspace', 'Minus', 'Equal', 'BracketLeft', 'BracketRight',
      'Backslash', 'Semicolon', 'Quote', 'Comma', 'Period', 'Slash', 'Backquote'].includes(row.code);
}
