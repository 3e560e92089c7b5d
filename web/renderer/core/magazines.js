// Magazines: named, ordered lists of shots. The state holds them in `magazines`, the current one's
// id in `magazine`. Each magazine keeps `pos`, the number of rounds the pistol has fired in the
// current pass: the next round is shots[pos % count], and "pos/count" is what the status shows.
//
// These helpers change the state object they are given.

import { newId, normalizeShot, matchesQuery } from './shots.js';

export const FIELD_ID = 'field';
export const FIELD_NAME = '현장 탄창';

export function isField(magazine) {
  return Boolean(magazine) && magazine.id === FIELD_ID;
}

export function findMagazine(state, id) {
  return state.magazines.find((m) => m.id === id) || null;
}

export function currentMagazine(state) {
  return findMagazine(state, state.magazine) || state.magazines[0] || null;
}

export function nextIndex(magazine) {
  const count = magazine.shots.length;
  return count ? magazine.pos % count : -1;
}

function clampPos(magazine) {
  const count = magazine.shots.length;
  if (!Number.isInteger(magazine.pos) || magazine.pos < 0) magazine.pos = 0;
  if (magazine.pos > count) magazine.pos = count;
}

export function selectMagazine(state, id) {
  if (findMagazine(state, id)) state.magazine = id;
}

// Moves to the next magazine in list order, wrapping.
export function cycleMagazine(state) {
  const list = state.magazines;
  if (!list.length) return null;
  const at = list.findIndex((m) => m.id === state.magazine);
  const next = list[(at + 1) % list.length];
  state.magazine = next.id;
  return next;
}

export function uniqueName(state, base) {
  const names = new Set(state.magazines.map((m) => m.name));
  if (!names.has(base)) return base;
  for (let n = 2; ; n += 1) if (!names.has(`${base} ${n}`)) return `${base} ${n}`;
}

export function addMagazine(state, name, makeId = newId) {
  const magazine = { id: makeId('m'), name: uniqueName(state, name || '새 탄창'), pos: 0, shots: [] };
  state.magazines.push(magazine);
  return magazine;
}

export function renameMagazine(state, id, name) {
  const magazine = findMagazine(state, id);
  if (!magazine || isField(magazine)) return false;
  magazine.name = String(name);
  return true;
}

// The field magazine cannot be deleted. When the current magazine goes, its neighbour becomes
// current.
export function deleteMagazine(state, id) {
  const at = state.magazines.findIndex((m) => m.id === id);
  if (at < 0 || isField(state.magazines[at])) return false;
  state.magazines.splice(at, 1);
  if (state.magazine === id) {
    const neighbour = state.magazines[Math.min(at, state.magazines.length - 1)];
    state.magazine = neighbour ? neighbour.id : FIELD_ID;
  }
  return true;
}

// A copy placed right after the original; a copy of the field magazine is an ordinary magazine.
export function duplicateMagazine(state, id, makeId = newId) {
  const at = state.magazines.findIndex((m) => m.id === id);
  if (at < 0) return null;
  const source = state.magazines[at];
  const copy = structuredClone(source);
  copy.id = makeId('m');
  copy.name = uniqueName(state, `${source.name} 사본`);
  copy.pos = 0;
  for (const shot of copy.shots) shot.id = makeId('s');
  state.magazines.splice(at + 1, 0, copy);
  return copy;
}

function move(list, from, delta) {
  const to = from + delta;
  if (from < 0 || to < 0 || to >= list.length) return false;
  const [item] = list.splice(from, 1);
  list.splice(to, 0, item);
  return true;
}

export function moveMagazine(state, id, delta) {
  return move(state.magazines, state.magazines.findIndex((m) => m.id === id), delta);
}

export function findShot(magazine, shotId) {
  return magazine.shots.findIndex((s) => s.id === shotId);
}

// Adds a shot at `index` (the end when absent). A shot inserted before the pistol's place keeps
// the same round next.
export function addShot(magazine, raw, index = magazine.shots.length, makeId = newId) {
  const shot = normalizeShot(raw ?? { text: '' }, makeId);
  const at = Math.max(0, Math.min(index, magazine.shots.length));
  magazine.shots.splice(at, 0, shot);
  if (at < magazine.pos) magazine.pos += 1;
  return shot;
}

export function updateShot(magazine, shotId, patch) {
  const at = findShot(magazine, shotId);
  if (at < 0) return null;
  const shot = normalizeShot({ ...magazine.shots[at], ...patch, id: shotId });
  magazine.shots[at] = shot;
  return shot;
}

export function deleteShot(magazine, shotId) {
  const at = findShot(magazine, shotId);
  if (at < 0) return false;
  magazine.shots.splice(at, 1);
  if (at < magazine.pos) magazine.pos -= 1;
  clampPos(magazine);
  return true;
}

export function duplicateShot(magazine, shotId, makeId = newId) {
  const at = findShot(magazine, shotId);
  if (at < 0) return null;
  const copy = { ...structuredClone(magazine.shots[at]), id: makeId('s') };
  return addShot(magazine, copy, at + 1, makeId);
}

export function moveShot(magazine, shotId, delta) {
  return move(magazine.shots, findShot(magazine, shotId), delta);
}

// Moves a shot to the end of another magazine.
export function transferShot(state, fromId, shotId, toId) {
  const from = findMagazine(state, fromId);
  const to = findMagazine(state, toId);
  if (!from || !to || from === to) return false;
  const at = findShot(from, shotId);
  if (at < 0) return false;
  const [shot] = from.shots.slice(at, at + 1);
  deleteShot(from, shotId);
  to.shots.push(shot);
  return true;
}

// The shots of a magazine that match the search, with their positions (1-based numbers stay
// those of the whole magazine).
export function searchShots(magazine, query) {
  return magazine.shots
    .map((shot, index) => ({ shot, index }))
    .filter(({ shot }) => matchesQuery(shot, query));
}
