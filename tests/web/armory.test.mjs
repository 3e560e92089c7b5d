import { test } from 'node:test';
import assert from 'node:assert/strict';
import { core, fakeApi, fakeTimers, idMaker, keyRows, stateWith } from './helpers.mjs';

const { Armory } = await core('armory');
const { loadState } = await core('state');
const { createKeyTable } = await core('keys');
const { bind, PANEL, TRIGGER } = await core('hotkeys');
const table = createKeyTable(keyRows);

function armoryWith(state) {
  const api = fakeApi();
  const timers = fakeTimers();
  const armory = new Armory({ api, state, table, platform: 'linux', timers });
  const flashes = [];
  armory.subscribe((e) => e.kind === 'flash' && flashes.push(e.text));
  return { api, timers, armory, flashes };
}

test('start sends the hotkeys with a readable hint and the status line', () => {
  const { api, armory } = armoryWith(loadState(null, idMaker()).state);
  armory.start({ saveNow: true });
  const [[list, hint, label]] = api.of('setHotkeys');
  assert.deepEqual(list[0], { id: 0, key: 49, meta: true, ctrl: false, alt: true, shift: false });
  assert.deepEqual(list.map((e) => e.id), [0, 1, 2, 3, 11, 12, 13, 14, 15, 16, 17, 18, 19]);
  assert.equal(hint, 'Ctrl+Alt+Space 발사 · Ctrl+Alt+A 무기고');
  assert.equal(label, 'Ctrl+Alt+A');
  assert.deepEqual(api.of('setStatus'), [['권총 · 예시 탄창 0/3']]);
  assert.equal(api.of('saveState').length, 1);
});

test('hooks fire shots, cycle and report the status', async () => {
  const state = await stateWith(['a', { text: 'b', how: 'type', after: 'enter', lead: 30 }]);
  const { api, armory, flashes } = armoryWith(state);
  armory.trigger();
  armory.trigger();
  armory.snipe(1);
  armory.snipe(5);
  armory.nextGun();
  armory.trigger();
  armory.nextMagazine();
  assert.deepEqual(api.of('fire').map(([s]) => s), [
    { text: 'a', how: 'paste', after: null, lead: 0 },
    { text: 'b', how: 'type', after: 'enter', lead: 30 },
    { text: 'a', how: 'paste', after: null, lead: 0 },
    { text: 'a', how: 'paste', after: null, lead: 0 },
    { text: 'b', how: 'type', after: 'enter', lead: 30 },
  ]);
  assert.deepEqual(api.of('setStatus').map(([t]) => t),
    ['권총 · 테스트 1/2', '권총 · 테스트 2/2', '기관총 · 테스트 2/2', '기관총 · 현장 탄창 0/0']);
  assert.deepEqual(flashes, ['1번 저격', '5번 탄이 없어요.', '기관총', '현장 탄창']);
});

test('copies fill the field magazine; other copies and the page\'s own export do not', async () => {
  const state = await stateWith(['a']);
  const { armory } = armoryWith(state);
  armory.copied('복사한 글');
  armory.copiedOther();
  armory.ignoreNextCopy('{"export":1}');
  armory.copied('{"export":1}');
  armory.copied('다음 글');
  assert.deepEqual(state.magazines[0].shots.map((s) => s.text), ['다음 글', '복사한 글']);
});

test('a paste-chord trigger with nothing to fire lets the paste through', async () => {
  const state = await stateWith([]);
  const { api, armory, flashes } = armoryWith(state);
  armory.trigger();
  assert.deepEqual(api.of('pass'), []);
  assert.equal(flashes.length, 1);
  bind(state.hotkeys, TRIGGER, { key: 9, meta: true });
  armory.trigger();
  assert.deepEqual(api.of('pass'), [[]]);
  assert.deepEqual(api.of('fire'), []);
});

test('saves are debounced; hotkey changes are sent again', async () => {
  const state = await stateWith(['a', 'b', 'c']);
  const { api, timers, armory } = armoryWith(state);
  armory.start();
  armory.trigger();
  armory.trigger();
  armory.update((s) => { s.magazines[1].name = '새 이름'; });
  assert.equal(api.of('saveState').length, 0);
  assert.equal(timers.count, 1);
  timers.runAll();
  const saves = api.of('saveState');
  assert.equal(saves.length, 1);
  assert.equal(saves[0][0].magazines[1].name, '새 이름');
  assert.equal(saves[0][0].magazines[1].pos, 2);

  armory.update((s) => bind(s.hotkeys, PANEL, { key: 0, meta: true, shift: true }));
  const sent = api.of('setHotkeys');
  assert.equal(sent.length, 2);
  assert.equal(sent[1][2], 'Ctrl+Shift+A');
  armory.update(() => {});
  assert.equal(api.of('setHotkeys').length, 2, 'unchanged hotkeys are not sent again');
  armory.flush();
  assert.equal(api.of('saveState').length, 2);
});

test('a shot the shell could not put in is taken back: the place moves back once, the display warns', async () => {
  const state = await stateWith(['a', 'b', 'c']);
  const { api, armory, flashes } = armoryWith(state);
  const pos = () => state.magazines.find((m) => m.id === 'm').pos;
  const events = [];
  armory.subscribe((e) => e.kind === 'unavailable' && events.push([...armory.unavailable]));
  armory.trigger(); // a lands
  armory.shotLanding('a');
  armory.trigger(); // b is dropped by the shell before landing
  armory.trigger(); // c lands and fails
  armory.shotLanding('c');
  armory.shotFailed('c', 'type');
  assert.equal(pos(), 2);
  armory.shotFailed('c', 'type'); // the same pull is not taken back twice
  assert.equal(pos(), 2);
  assert.deepEqual(api.of('setStatus').map(([t]) => t).slice(-2), ['권총 · 테스트 3/3', '권총 · 테스트 2/3']);
  assert.deepEqual(flashes, ['발사 실패: 글자를 입력하지 못했어요.', '발사 실패: 글자를 입력하지 못했어요.']);

  // A snipe leaves the place alone; a failure after the place moved on changes nothing either.
  armory.snipe(1);
  armory.shotLanding('a');
  armory.shotFailed('a', 'paste');
  armory.trigger();
  armory.shotLanding('c');
  armory.trigger();
  armory.shotFailed('c', 'paste');
  assert.equal(pos(), 1);
  assert.equal(flashes.at(-1), '발사 실패: 붙여넣기 키를 보내지 못했어요.');

  armory.setUnavailable([{ id: 0, reason: 'taken' }]);
  assert.deepEqual(events, [[[0, 'taken']]]);
});
