import { test } from 'node:test';
import assert from 'node:assert/strict';
import { core, stateWith } from './helpers.mjs';

const guns = await core('guns');
const { statusText } = await core('status');

test('the pistol fires one round per trigger in order and wraps', async () => {
  const state = await stateWith(['a', { text: 'b', how: 'type', after: 'tab', lead: 120 }, 'c']);
  const fired = [];
  const statuses = [];
  for (let i = 0; i < 4; i += 1) {
    fired.push(...guns.pullTrigger(state).shots);
    statuses.push(statusText(state));
  }
  assert.deepEqual(fired.map((s) => s.text), ['a', 'b', 'c', 'a']);
  assert.deepEqual(fired[1], { text: 'b', how: 'type', after: 'tab', lead: 120 });
  assert.deepEqual(fired[0], { text: 'a', how: 'paste', after: null, lead: 0 });
  assert.deepEqual(statuses, ['권총 · 테스트 1/3', '권총 · 테스트 2/3', '권총 · 테스트 3/3', '권총 · 테스트 1/3']);
});

test('the machine gun fires the whole magazine with each follow-up key; the shotgun joins it', async () => {
  const state = await stateWith([
    { text: '이름', after: 'tab', how: 'type' }, { text: '전화', after: 'tab', lead: 50 }, { text: '주소', after: 'enter' },
  ]);
  state.gun = 'machinegun';
  assert.deepEqual(guns.pullTrigger(state).shots.map((s) => [s.text, s.how, s.after]),
    [['이름', 'type', 'tab'], ['전화', 'paste', 'tab'], ['주소', 'paste', 'enter']]);
  assert.equal(statusText(state), '기관총 · 테스트 3/3');

  state.gun = 'shotgun';
  assert.deepEqual(guns.pullTrigger(state).shots, [{ text: '이름\n전화\n주소', how: 'paste', after: 'enter', lead: 0 }]);
  guns.gunEntry(state, 'shotgun').joiner = ', ';
  assert.equal(guns.pullTrigger(state).shots[0].text, '이름, 전화, 주소');
});

test('an empty magazine fires nothing', async () => {
  const state = await stateWith([]);
  for (const gun of guns.GUN_IDS) {
    state.gun = gun;
    assert.deepEqual(guns.pullTrigger(state), { shots: [], empty: true });
  }
  assert.equal(guns.nextUp(state), null);
});

test('snipe fires round n without moving the pistol', async () => {
  const state = await stateWith(['a', 'b', 'c']);
  guns.pullTrigger(state);
  assert.equal(guns.snipe(state, 3).text, 'c');
  assert.equal(guns.snipe(state, 4), null);
  assert.equal(guns.snipe(state, 0), null);
  assert.equal(statusText(state), '권총 · 테스트 1/3');
  assert.equal(guns.pullTrigger(state).shots[0].text, 'b');
});

test('next gun cycles through the guns that are on; the last one stays on', async () => {
  const state = await stateWith(['a']);
  const order = () => [1, 2, 3].map(() => guns.cycleGun(state));
  assert.deepEqual(order(), ['machinegun', 'shotgun', 'pistol']);
  assert.ok(guns.setGunOn(state, 'machinegun', false));
  assert.deepEqual(order(), ['shotgun', 'pistol', 'shotgun']);
  assert.ok(guns.setGunOn(state, 'shotgun', false));
  assert.equal(state.gun, 'pistol', 'turning off the current gun moves on');
  assert.ok(!guns.setGunOn(state, 'pistol', false));
  assert.deepEqual(order(), ['pistol', 'pistol', 'pistol']);
});
