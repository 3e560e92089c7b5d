import { test } from 'node:test';
import assert from 'node:assert/strict';
import { core, keyRows } from './helpers.mjs';

const hk = await core('hotkeys');
const { createKeyTable, chordLabel, sameChord } = await core('keys');
const table = createKeyTable(keyRows);

test('default hotkeys: Ctrl+Alt chords, all different, away from desktop shortcuts', () => {
  const list = hk.defaultHotkeys();
  const labels = list.map((e) => `${e.id}=${chordLabel(e, table, 'linux')}`);
  assert.deepEqual(labels, ['0=Ctrl+Alt+Space', '1=Ctrl+Alt+G', '2=Ctrl+Alt+M', '3=Ctrl+Alt+A',
    ...[1, 2, 3, 4, 5, 6, 7, 8, 9].map((n) => `${n + 10}=Ctrl+Alt+${n}`)]);
  // Ctrl+Alt with these belongs to desktops: terminal, lock, show desktop, log out, X kill,
  // window switching, workspaces, virtual consoles.
  const taken = ['KeyT', 'KeyL', 'KeyD', 'Delete', 'Backspace', 'Escape', 'Tab', 'ArrowLeft',
    'ArrowRight', 'ArrowUp', 'ArrowDown', ...Array.from({ length: 12 }, (_, i) => `F${i + 1}`)];
  for (const entry of list) assert.ok(!taken.includes(table.byMac(entry.key).code), labels.join());
  for (const entry of list) assert.equal(list.filter((e) => sameChord(e, entry)).length, 1);
});

test('binding a chord takes it away from the action that had it', () => {
  const list = hk.defaultHotkeys();
  const displaced = hk.bind(list, hk.PANEL, { key: 49, meta: true, alt: true });
  assert.deepEqual(displaced, [hk.TRIGGER]);
  assert.equal(hk.chordOf(list, hk.TRIGGER), null);
  assert.deepEqual(hk.chordOf(list, hk.PANEL), { id: 3, key: 49, meta: true, ctrl: false, alt: true, shift: false });
  assert.equal(hk.hotkeyHint(list, table, 'linux'), 'Ctrl+Alt+Space 무기고');
  hk.bind(list, hk.PANEL, null);
  assert.equal(hk.panelLabel(list, table, 'linux'), '');
  assert.equal(hk.hotkeyHint(list, table, 'linux'), '');
  assert.deepEqual(list.map((e) => e.id), [1, 2, 11, 12, 13, 14, 15, 16, 17, 18, 19]);
});

test('snipe slots and action names', () => {
  assert.deepEqual(hk.snipeSlots([]), [1, 2, 3, 4, 5, 6, 7, 8, 9]);
  assert.equal(hk.snipeSlots([{ id: 24, key: 1 }]).length, 14);
  assert.equal(hk.snipeSlots([], 2).length, 11);
  assert.deepEqual([0, 1, 2, 3, 11, 19].map(hk.actionName), ['발사', '다음 총', '다음 탄창', '무기고', '1번 저격', '9번 저격']);
});

test('bindings the shell could not make work: read, then summed up for the hotkeys tab', () => {
  const unavailable = hk.readUnavailable([{ id: 0, reason: 'taken' }, { id: 12, reason: 'nokey' },
    { id: 0, reason: 'nokey' }, { id: 'x' }, null, { id: 3, reason: '?' }]);
  assert.deepEqual([...unavailable], [[0, 'taken'], [12, 'nokey'], [3, 'taken']]);
  assert.deepEqual([...hk.readUnavailable('no list')], []);

  const list = hk.defaultHotkeys();
  assert.equal(hk.unavailableSummary(list, new Map()), '');
  assert.equal(hk.unavailableSummary(list, new Map([[0, 'taken'], [11, 'taken'], [99, 'taken']])),
    '단축키 2개가 작동하지 않아요: 발사, 1번 저격. 다른 프로그램이 같은 조합을 먼저 잡고 있어요.');
  assert.equal(hk.unavailableSummary(list, new Map([[3, 'nokey']])),
    '단축키 1개가 작동하지 않아요: 무기고. 아래 안내를 보고 조합을 바꿔 주세요.');
  assert.match(hk.UNAVAILABLE_NOTES.taken, /다른 프로그램/);
});
