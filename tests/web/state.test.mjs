import { test } from 'node:test';
import assert from 'node:assert/strict';
import { core, idMaker } from './helpers.mjs';

const st = await core('state');
const { statusText } = await core('status');
const { defaultHotkeys } = await core('hotkeys');

test('first run: a current sample magazine, the field magazine, the default hotkeys', () => {
  for (const raw of [null, undefined, 'text', 42, []]) {
    const { state, fresh } = st.loadState(raw, idMaker());
    assert.ok(fresh);
    assert.equal(state.version, st.SCHEMA_VERSION);
    assert.equal(statusText(state), '권총 · 예시 탄창 0/3');
    assert.equal(state.magazines[0].name, '현장 탄창');
    assert.deepEqual(state.hotkeys, defaultHotkeys());
  }
});

test('an unversioned state is migrated', () => {
  const { state, migratedFrom } = st.loadState({
    magazines: [['가', '나'], { name: '옛 탄창', rounds: ['x', { text: 'y', how: 'type', after: 'enter' }] }, 7],
    gun: 'machinegun',
  }, idMaker());
  assert.equal(migratedFrom, 0);
  assert.equal(state.version, 1);
  assert.deepEqual(state.magazines.map((m) => [m.name, m.shots.map((s) => s.text)]),
    [['현장 탄창', []], ['탄창 1', ['가', '나']], ['옛 탄창', ['x', 'y']]]);
  assert.deepEqual(state.magazines[2].shots[1], { id: 's4', text: 'y', how: 'type', after: 'enter', lead: 0 });
  assert.equal(state.gun, 'machinegun');
  assert.equal(state.magazine, state.magazines[1].id);
  assert.equal(state.hotkeys.length, defaultHotkeys().length);
});

test('unknown fields survive a load and a save at every level', () => {
  const saved = {
    version: 1,
    extra: { keep: [1, 2] },
    gun: 'pistol',
    magazine: 'm',
    guns: [{ id: 'pistol', on: true, colour: 'red' }, { id: 'railgun', on: true, power: 9 }],
    magazines: [
      { id: 'field', name: '현장 탄창', pos: 0, shots: [], pinned: true },
      { id: 'm', name: '탄창', pos: 1, shots: [{ id: 's', text: 't', how: 'paste', after: 'none', lead: 0, tags: ['x'] }], colour: 'blue' },
    ],
    hotkeys: [{ id: 0, key: 49, meta: true, ctrl: false, alt: true, shift: false, note: 'mine' }],
    settings: { fieldCap: 50, keepField: true, theme: 'dark' },
    ui: { tab: 'guns', panel: null, zoom: 2 },
  };
  const { state } = st.loadState(structuredClone(saved), idMaker());
  const out = JSON.parse(JSON.stringify(st.serializeState(state)));
  assert.deepEqual(out.extra, saved.extra);
  assert.equal(out.guns[0].colour, 'red');
  assert.deepEqual(out.guns[1], { id: 'railgun', on: true, power: 9 });
  assert.equal(out.magazines[0].pinned, true);
  assert.equal(out.magazines[1].colour, 'blue');
  assert.deepEqual(out.magazines[1].shots[0].tags, ['x']);
  assert.equal(out.hotkeys[0].note, 'mine');
  assert.equal(out.settings.theme, 'dark');
  assert.equal(out.ui.zoom, 2);
  // Loading what was saved gives the same state again.
  assert.deepEqual(st.loadState(out, idMaker()).state, state);
});

test('bad values are repaired, a newer version keeps its number', () => {
  const { state } = st.loadState({
    version: 7,
    gun: 'railgun',
    magazine: 'gone',
    magazines: [
      { id: 'a', name: '', pos: 99, shots: ['x', null, { text: 5, how: 'Type', after: 'Enter', lead: 9000 }] },
      { id: 'a', name: '같은 id', shots: [] },
    ],
    hotkeys: [{ id: 0, key: 'x' }, { id: 1, key: 5, meta: 'yes' }],
    settings: { fieldCap: 1, hudCorner: 'middle' },
    ui: { panel: { x: 1, y: 2, w: 'wide', h: 4 } },
  }, idMaker());
  assert.equal(state.version, 7);
  assert.equal(state.gun, 'pistol');
  assert.equal(state.magazine, 'a');
  const [, a, b] = state.magazines;
  assert.equal(a.name, '탄창 1');
  assert.equal(a.pos, 2);
  assert.deepEqual(a.shots[1], { id: 's2', text: '5', how: 'paste', after: 'none', lead: 400 });
  assert.notEqual(b.id, 'a');
  assert.deepEqual(state.hotkeys, [{ id: 1, key: 5, meta: false, ctrl: false, alt: false, shift: false }]);
  assert.equal(state.settings.fieldCap, 5);
  assert.equal(state.settings.hudCorner, 'br');
  assert.equal(state.ui.panel, null);
});

test('copied text is saved only when the user keeps it', () => {
  const { state } = st.loadState(null, idMaker());
  state.magazines[0].shots.push({ id: 'c', text: '비밀', how: 'paste', after: 'none', lead: 0 });
  assert.deepEqual(st.serializeState(state).magazines[0].shots, []);
  assert.equal(state.magazines[0].shots.length, 1, 'the live state keeps it');
  state.settings.keepField = true;
  assert.equal(st.serializeState(state).magazines[0].shots[0].text, '비밀');
});

test('import checks the text; merging adds magazines with fresh ids and names', () => {
  assert.match(st.parseImport('{oops').error, /JSON/);
  assert.match(st.parseImport('"text"').error, /JSON/);
  assert.match(st.parseImport('{"gun":"pistol"}').error, /magazines/);
  const imported = st.parseImport(JSON.stringify({ version: 1, magazines: [{ id: 'x', name: '예시 탄창', shots: ['a'] }] }), idMaker()).state;
  const { state } = st.loadState(null, idMaker());
  assert.equal(st.mergeMagazines(state, imported, idMaker()), 1);
  const added = state.magazines.at(-1);
  assert.equal(added.name, '예시 탄창 2');
  assert.deepEqual(added.shots.map((s) => s.text), ['a']);
  assert.equal(st.parseImport('["a","b"]').state.magazines[1].shots.length, 2);
});
