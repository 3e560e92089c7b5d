import { test } from 'node:test';
import assert from 'node:assert/strict';
import { core, idMaker, stateWith } from './helpers.mjs';

const mags = await core('magazines');
const { pullTrigger } = await core('guns');
const { statusText } = await core('status');

test('next magazine cycles through every magazine in order, field magazine included', async () => {
  const state = await stateWith(['a']);
  mags.addMagazine(state, '둘', idMaker());
  const names = [1, 2, 3, 4].map(() => mags.cycleMagazine(state).name);
  // The field magazine is put first when loading; the test magazine is current.
  assert.deepEqual(names, ['둘', '현장 탄창', '테스트', '둘']);
  assert.equal(statusText(state), '권총 · 둘 0/0');
});

test('each magazine keeps its own place', async () => {
  const state = await stateWith(['a', 'b']);
  const other = mags.addMagazine(state, '둘', idMaker());
  mags.addShot(other, { text: 'x' });
  mags.addShot(other, { text: 'y' });
  pullTrigger(state);
  mags.selectMagazine(state, other.id);
  assert.equal(pullTrigger(state).shots[0].text, 'x');
  mags.selectMagazine(state, 'm');
  assert.equal(pullTrigger(state).shots[0].text, 'b');
});

test('editing shots keeps the same round next', async () => {
  const state = await stateWith(['a', 'b', 'c', 'd']);
  const m = mags.currentMagazine(state);
  pullTrigger(state);
  pullTrigger(state); // next is c
  const next = () => m.shots[mags.nextIndex(m)].text;
  mags.deleteShot(m, 's0');
  assert.equal(next(), 'c');
  mags.addShot(m, { text: 'new' }, 0);
  assert.equal(next(), 'c');
  mags.duplicateShot(m, m.shots[0].id);
  assert.equal(next(), 'c');
  mags.deleteShot(m, 's3');
  mags.deleteShot(m, 's2');
  assert.ok(m.pos <= m.shots.length);
  assert.deepEqual(m.shots.map((s) => s.text), ['new', 'new', 'b']);
});

test('reorder, duplicate, rename, transfer and delete', async () => {
  const state = await stateWith(['a', 'b', 'c']);
  const m = mags.currentMagazine(state);
  assert.ok(mags.moveShot(m, 's2', -2));
  assert.ok(!mags.moveShot(m, 's2', -1));
  assert.deepEqual(m.shots.map((s) => s.text), ['c', 'a', 'b']);
  const copy = mags.duplicateMagazine(state, 'm', idMaker());
  assert.equal(copy.name, '테스트 사본');
  assert.deepEqual(copy.shots.map((s) => s.text), ['c', 'a', 'b']);
  assert.ok(copy.shots.every((s, i) => s.id !== m.shots[i].id));
  assert.ok(mags.moveMagazine(state, copy.id, -1));
  assert.deepEqual(state.magazines.map((x) => x.name), ['현장 탄창', '테스트 사본', '테스트']);
  assert.ok(mags.transferShot(state, 'm', 's0', copy.id));
  assert.deepEqual(copy.shots.map((s) => s.text), ['c', 'a', 'b', 'a']);
  assert.ok(!mags.renameMagazine(state, 'field', '다른 이름'));
  assert.ok(!mags.deleteMagazine(state, 'field'));
  assert.ok(mags.deleteMagazine(state, 'm'));
  assert.equal(state.magazine, copy.id, 'the neighbour becomes current');
});

test('search matches every term in text or label, ignoring case', async () => {
  const state = await stateWith([{ text: 'Hello World' }, { text: '주소', label: '집 주소' }, { text: 'hello 집' }]);
  const m = mags.currentMagazine(state);
  const found = (q) => mags.searchShots(m, q).map(({ index }) => index);
  assert.deepEqual(found('HELLO'), [0, 2]);
  assert.deepEqual(found('집'), [1, 2]);
  assert.deepEqual(found('hello 집'), [2]);
  assert.deepEqual(found('  '), [0, 1, 2]);
});
