import { test } from 'node:test';
import assert from 'node:assert/strict';
import { core, keyRows } from './helpers.mjs';

const keys = await core('keys');
const table = keys.createKeyTable(keyRows);
const ev = (code, held = '') => ({
  code,
  ctrlKey: held.includes('C'), metaKey: held.includes('W'), altKey: held.includes('A'), shiftKey: held.includes('S'),
});

test('the recorder turns a Linux chord into key code and flags', () => {
  const cases = [
    // event (C Ctrl, W Super, A Alt, S Shift), expected binding, label
    [ev('Space', 'CA'), { key: 49, meta: true, ctrl: false, alt: true, shift: false }, 'Ctrl+Alt+Space'],
    [ev('KeyV', 'C'), { key: 9, meta: true, ctrl: false, alt: false, shift: false }, 'Ctrl+V'],
    [ev('KeyK', 'W'), { key: 40, meta: false, ctrl: true, alt: false, shift: false }, 'Super+K'],
    [ev('F5', 'S'), { key: 96, meta: false, ctrl: false, alt: false, shift: true }, 'Shift+F5'],
    [ev('Digit3', 'CWAS'), { key: 20, meta: true, ctrl: true, alt: true, shift: true }, 'Ctrl+Super+Alt+Shift+3'],
    [ev('OSLeft', 'W'), null, 'Super'],
  ];
  for (const [event, chord, label] of cases) {
    const read = keys.readChord(event, table, 'linux');
    if (chord) {
      assert.deepEqual(read, { kind: 'chord', chord });
      assert.equal(keys.chordLabel(read.chord, table, 'linux'), label);
    } else {
      assert.equal(read.kind, 'modifiers');
      assert.equal(keys.chordLabel(read.flags, table, 'linux'), label);
    }
  }
  assert.equal(keys.readChord(ev('Lang9', 'C'), table, 'linux').kind, 'unknown');
});

test('Super held is seen from the keys that went down when the event does not say so', () => {
  const held = new Set(['OSLeft']);
  assert.deepEqual(keys.readChord(ev('KeyK'), table, 'linux', held).chord,
    { key: 40, meta: false, ctrl: true, alt: false, shift: false });
  assert.equal(keys.readChord(ev('KeyK'), table, 'linux', new Set(['ShiftLeft'])).chord.ctrl, false);
});

test('on macOS the flags keep their own names', () => {
  const read = keys.readChord(ev('KeyV', 'W'), table, 'mac');
  assert.deepEqual(read.chord, { key: 9, meta: true, ctrl: false, alt: false, shift: false });
  assert.equal(keys.chordLabel({ key: 49, meta: true, alt: true }, table, 'mac'), '⌥⌘Space');
});

test('paste chord, typing keys and unknown codes', () => {
  assert.ok(keys.isPasteChord({ key: 9, meta: true }));
  assert.ok(!keys.isPasteChord({ key: 9, meta: true, shift: true }));
  assert.ok(keys.takesTyping({ key: 0 }, table));
  assert.ok(keys.takesTyping({ key: 49, shift: true }, table));
  assert.ok(!keys.takesTyping({ key: 122 }, table));
  assert.ok(!keys.takesTyping({ key: 0, alt: true }, table));
  assert.equal(table.label(127), '키 127');
});
