// Shared fixtures for the page's logic tests.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

export const RENDERER = new URL('../../web/renderer/', import.meta.url);
export const keyRows = JSON.parse(readFileSync(fileURLToPath(new URL('keytable.json', RENDERER)), 'utf8'));

export function core(name) {
  return import(new URL(`core/${name}.js`, RENDERER));
}

// Deterministic ids: m1, m2, s1, ...
export function idMaker() {
  const counts = {};
  return (prefix) => {
    counts[prefix] = (counts[prefix] || 0) + 1;
    return `${prefix}${counts[prefix]}`;
  };
}

// A bridge stand-in that records every call, and timers that run only when told.
export function fakeApi() {
  const calls = [];
  const record = (name) => (...args) => calls.push([name, ...args]);
  const api = {};
  for (const name of ['fire', 'pass', 'setStatus', 'setHotkeys', 'saveState', 'grabKeyboard',
    'releaseKeyboard', 'closePanel', 'setPanelRect']) api[name] = record(name);
  api.calls = calls;
  api.of = (name) => calls.filter((c) => c[0] === name).map((c) => c.slice(1));
  return api;
}

export function fakeTimers() {
  let next = 1;
  const pending = new Map();
  return {
    setTimeout: (fn) => { pending.set(next, fn); return next++; },
    clearTimeout: (id) => pending.delete(id),
    get count() { return pending.size; },
    runAll() {
      const fns = [...pending.values()];
      pending.clear();
      for (const fn of fns) fn();
    },
  };
}

// A state with one magazine of the given texts, current, pistol in hand.
export async function stateWith(texts, extra = {}) {
  const { loadState } = await core('state');
  const raw = {
    version: 1,
    magazine: 'm',
    magazines: [{ id: 'm', name: '테스트', pos: 0, shots: texts.map((t, i) => (typeof t === 'string' ? { id: `s${i}`, text: t } : { id: `s${i}`, ...t })) }],
    hotkeys: [],
    ...extra,
  };
  return loadState(raw, idMaker()).state;
}
