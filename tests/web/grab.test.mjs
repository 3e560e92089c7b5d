import { test } from 'node:test';
import assert from 'node:assert/strict';
import { core, fakeApi, fakeTimers } from './helpers.mjs';

const { KeyboardGrab } = await core('grab');

function setup() {
  const api = fakeApi();
  const timers = fakeTimers();
  return { api, timers, grab: new KeyboardGrab({ api, timers }), calls: () => api.calls.map((c) => c[0]) };
}

test('a text field grabs once; leaving it by pointer releases after a moment', () => {
  const { timers, grab, calls } = setup();
  grab.textFocused();
  grab.textFocused();
  grab.otherFocused(false);
  assert.deepEqual(calls(), ['grabKeyboard']);
  timers.runAll();
  assert.deepEqual(calls(), ['grabKeyboard', 'releaseKeyboard']);
  grab.focusLeft();
  timers.runAll();
  assert.deepEqual(calls(), ['grabKeyboard', 'releaseKeyboard']);
});

test('moving on by keyboard or into the next field keeps the keyboard', () => {
  const { timers, grab, calls } = setup();
  grab.textFocused();
  grab.otherFocused(true);
  grab.focusLeft();
  grab.textFocused();
  timers.runAll();
  assert.deepEqual(calls(), ['grabKeyboard']);
});

test('losing the window releases at once; a closed panel sends nothing', () => {
  const { grab, calls } = setup();
  grab.textFocused();
  grab.releaseNow();
  grab.releaseNow();
  grab.textFocused();
  grab.panelClosed();
  grab.releaseNow();
  assert.deepEqual(calls(), ['grabKeyboard', 'releaseKeyboard', 'grabKeyboard']);
});

test('the panel takes the keyboard as it opens; a list popup taking the window keeps it', () => {
  const { timers, grab, calls } = setup();
  grab.panelOpened();
  assert.deepEqual(calls(), ['grabKeyboard']);
  grab.listPressed();
  assert.equal(grab.windowBlurred(), false);
  assert.deepEqual(calls(), ['grabKeyboard']);
  // The popup closed; the user then left the window.
  assert.equal(grab.windowBlurred(), true);
  assert.deepEqual(calls(), ['grabKeyboard', 'releaseKeyboard']);
  // No popup came soon after the press (or a press elsewhere followed): leaving releases.
  for (const after of [() => timers.runAll(), () => grab.listDone()]) {
    grab.panelOpened();
    grab.listPressed();
    after();
    assert.equal(grab.windowBlurred(), true);
    assert.equal(calls().at(-1), 'releaseKeyboard');
  }
  assert.equal(calls().length, 6);
});
