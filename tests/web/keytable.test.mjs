import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { keyRows } from './helpers.mjs';

test('every row is complete and no code appears twice', () => {
  for (const row of keyRows) {
    assert.deepEqual(Object.keys(row).sort(), ['code', 'label', 'mac', 'x11'], JSON.stringify(row));
    assert.ok(Number.isInteger(row.mac) && row.mac >= 0 && row.mac < 128);
    assert.ok(Number.isInteger(row.x11) && row.x11 >= 8 && row.x11 < 256);
    assert.ok(row.code && row.label);
  }
  for (const field of ['mac', 'x11', 'code']) {
    const seen = new Set();
    for (const row of keyRows) {
      assert.ok(!seen.has(row[field]), `${field} ${row[field]} twice`);
      seen.add(row[field]);
    }
  }
});

test('anchor keys map between macOS, DOM and X', () => {
  const anchors = [
    // mac, code, x11, label
    [0, 'KeyA', 38, 'A'], [9, 'KeyV', 55, 'V'], [6, 'KeyZ', 52, 'Z'], [12, 'KeyQ', 24, 'Q'],
    [18, 'Digit1', 10, '1'], [29, 'Digit0', 19, '0'], [22, 'Digit6', 15, '6'],
    [36, 'Enter', 36, 'Return'], [48, 'Tab', 23, 'Tab'], [49, 'Space', 65, 'Space'],
    [51, 'Backspace', 22, 'Backspace'], [53, 'Escape', 9, 'Esc'], [50, 'Backquote', 49, '`'],
    [42, 'Backslash', 51, '\\'], [39, 'Quote', 48, "'"],
    [55, 'MetaLeft', 133, 'Super'], [54, 'MetaRight', 134, 'Right Super'], [56, 'ShiftLeft', 50, 'Shift'],
    [58, 'AltLeft', 64, 'Alt'], [59, 'ControlLeft', 37, 'Ctrl'], [57, 'CapsLock', 66, 'Caps Lock'],
    [60, 'ShiftRight', 62, 'Right Shift'], [61, 'AltRight', 108, 'Right Alt'], [62, 'ControlRight', 105, 'Right Ctrl'],
    [122, 'F1', 67, 'F1'], [120, 'F2', 68, 'F2'], [111, 'F12', 96, 'F12'], [105, 'F13', 191, 'F13'],
    [64, 'F17', 195, 'F17'], [90, 'F20', 198, 'F20'],
    [123, 'ArrowLeft', 113, 'Left'], [124, 'ArrowRight', 114, 'Right'], [125, 'ArrowDown', 116, 'Down'],
    [126, 'ArrowUp', 111, 'Up'], [115, 'Home', 110, 'Home'], [119, 'End', 115, 'End'],
    [116, 'PageUp', 112, 'Page Up'], [121, 'PageDown', 117, 'Page Down'], [117, 'Delete', 119, 'Delete'],
    [82, 'Numpad0', 90, 'Keypad 0'], [92, 'Numpad9', 81, 'Keypad 9'], [76, 'NumpadEnter', 104, 'Keypad Enter'],
    [71, 'NumLock', 77, 'Num Lock'],
  ];
  const byMac = new Map(keyRows.map((r) => [r.mac, r]));
  for (const [mac, code, x11, label] of anchors) {
    assert.deepEqual(byMac.get(mac), { mac, code, x11, label });
  }
});

test('covers the keys of a US keyboard', () => {
  const codes = new Set(keyRows.map((r) => r.code));
  const wanted = [
    ...'ABCDEFGHIJKLMNOPQRSTUVWXYZ'.split('').map((c) => `Key${c}`),
    ...'0123456789'.split('').map((d) => `Digit${d}`),
    ...Array.from({ length: 20 }, (_, i) => `F${i + 1}`),
    ...'0123456789'.split('').map((d) => `Numpad${d}`),
    'Minus', 'Equal', 'BracketLeft', 'BracketRight', 'Backslash', 'Semicolon', 'Quote', 'Comma',
    'Period', 'Slash', 'Backquote', 'Insert', 'NumpadAdd', 'NumpadSubtract', 'NumpadMultiply',
    'NumpadDivide', 'NumpadDecimal', 'NumpadEqual',
  ];
  assert.deepEqual(wanted.filter((c) => !codes.has(c)), []);
});

// Each DOM code's key name in the X keycodes file: the table's x11 values must be what X says.
const XKB_NAMES = {
  Enter: 'RTRN', Tab: 'TAB', Space: 'SPCE', Backspace: 'BKSP', Escape: 'ESC', MetaRight: 'RWIN',
  MetaLeft: 'LWIN', ShiftLeft: 'LFSH', CapsLock: 'CAPS', AltLeft: 'LALT', ControlLeft: 'LCTL',
  ShiftRight: 'RTSH', AltRight: 'RALT', ControlRight: 'RCTL', Equal: 'AE12', Minus: 'AE11',
  BracketRight: 'AD12', BracketLeft: 'AD11', Quote: 'AC11', Semicolon: 'AC10', Backslash: 'BKSL',
  Comma: 'AB08', Slash: 'AB10', Period: 'AB09', Backquote: 'TLDE', NumpadDecimal: 'KPDL',
  NumpadMultiply: 'KPMU', NumpadAdd: 'KPAD', NumLock: 'NMLK', NumpadDivide: 'KPDV',
  NumpadEnter: 'KPEN', NumpadSubtract: 'KPSU', NumpadEqual: 'KPEQ', AudioVolumeUp: 'VOL+',
  AudioVolumeDown: 'VOL-', AudioVolumeMute: 'MUTE', ContextMenu: 'COMP', Insert: 'INS', Home: 'HOME',
  PageUp: 'PGUP', Delete: 'DELE', End: 'END', PageDown: 'PGDN', ArrowLeft: 'LEFT',
  ArrowRight: 'RGHT', ArrowDown: 'DOWN', ArrowUp: 'UP',
};
const LETTER_ROWS = { AD: 'QWERTYUIOP', AC: 'ASDFGHJKL', AB: 'ZXCVBNM' };
for (const [row, letters] of Object.entries(LETTER_ROWS)) {
  [...letters].forEach((l, i) => { XKB_NAMES[`Key${l}`] = `${row}${String(i + 1).padStart(2, '0')}`; });
}
[...'1234567890'].forEach((d, i) => { XKB_NAMES[`Digit${d}`] = `AE${String(i + 1).padStart(2, '0')}`; });
[...'0123456789'].forEach((d) => { XKB_NAMES[`Numpad${d}`] = `KP${d}`; });
for (let n = 1; n <= 20; n += 1) XKB_NAMES[`F${n}`] = `FK${String(n).padStart(2, '0')}`;

const EVDEV = '/usr/share/X11/xkb/keycodes/evdev';
test('X keycodes agree with the evdev keycodes file', { skip: !existsSync(EVDEV) && 'no xkb data' }, () => {
  const codes = {};
  for (const m of readFileSync(EVDEV, 'utf8').matchAll(/<([^>]+)>\s*=\s*(\d+)\s*;/g)) codes[m[1]] = Number(m[2]);
  for (const row of keyRows) {
    const name = XKB_NAMES[row.code];
    assert.ok(name, `no X name known for ${row.code}`);
    assert.equal(row.x11, codes[name], `${row.code} is <${name}>`);
  }
});
