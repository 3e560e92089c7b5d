import { test } from 'node:test';
import assert from 'node:assert/strict';
import { core, idMaker, stateWith } from './helpers.mjs';

const field = await core('field');
const { FIELD_ID, findMagazine, selectMagazine } = await core('magazines');
const { pullTrigger } = await core('guns');

test('copies go in newest first, never twice, up to the cap', async () => {
  const state = await stateWith([], { settings: { fieldCap: 5 } });
  const ids = idMaker();
  const texts = () => findMagazine(state, FIELD_ID).shots.map((s) => s.text);
  const results = ['a', 'b', 'b', '', 'c', 'a'].map((t) => field.addCopy(state, t, ids));
  assert.deepEqual(results, [true, true, false, false, true, true]);
  assert.deepEqual(texts(), ['a', 'c', 'b']);
  for (const t of ['d', 'e', 'f', 'g']) field.addCopy(state, t, ids);
  assert.deepEqual(texts(), ['g', 'f', 'e', 'd', 'a']);
  assert.deepEqual(findMagazine(state, FIELD_ID).shots[0], { id: 's7', text: 'g', how: 'paste', after: 'none', lead: 0 });
});

test('a new copy puts the pistol back on the newest one', async () => {
  const state = await stateWith([]);
  selectMagazine(state, FIELD_ID);
  field.addCopy(state, 'one');
  field.addCopy(state, 'two');
  assert.equal(pullTrigger(state).shots[0].text, 'two');
  assert.equal(pullTrigger(state).shots[0].text, 'one');
  field.addCopy(state, 'three');
  assert.equal(pullTrigger(state).shots[0].text, 'three');
});

test('the cap is kept in range', () => {
  assert.deepEqual([0, 3, 50, 9999, 'x'].map(field.clampCap), [5, 5, 50, 500, 50]);
});
