// The field magazine fills itself from what the user copies: newest first, never the same text
// twice (copying a text that is already further down brings that shot back to the top, with its
// settings), at most `cap` shots. Each new copy puts the pistol back on the newest shot.

import { FIELD_ID, FIELD_NAME, findMagazine } from './magazines.js';
import { newId, normalizeShot } from './shots.js';

export const FIELD_CAP = 50;
export const FIELD_CAP_MIN = 5;
export const FIELD_CAP_MAX = 500;

export function clampCap(value) {
  const n = Math.round(Number(value));
  if (!Number.isFinite(n)) return FIELD_CAP;
  return Math.max(FIELD_CAP_MIN, Math.min(FIELD_CAP_MAX, n));
}

export function fieldMagazine(state) {
  let field = findMagazine(state, FIELD_ID);
  if (!field) {
    field = { id: FIELD_ID, name: FIELD_NAME, pos: 0, shots: [] };
    state.magazines.unshift(field);
  }
  return field;
}

// Returns true when the field magazine changed.
export function addCopy(state, text, makeId = newId) {
  if (typeof text !== 'string' || text === '') return false;
  const field = fieldMagazine(state);
  if (field.shots.length && field.shots[0].text === text) return false;
  const earlier = field.shots.findIndex((s) => s.text === text);
  const shot = earlier >= 0
    ? field.shots.splice(earlier, 1)[0]
    : normalizeShot({ text, how: 'paste', after: 'none', lead: 0 }, makeId);
  field.shots.unshift(shot);
  const cap = clampCap(state.settings?.fieldCap ?? FIELD_CAP);
  if (field.shots.length > cap) field.shots.length = cap;
  field.pos = 0;
  return true;
}

export function trimField(state) {
  const field = fieldMagazine(state);
  const cap = clampCap(state.settings?.fieldCap ?? FIELD_CAP);
  if (field.shots.length > cap) field.shots.length = cap;
  if (field.pos > field.shots.length) field.pos = field.shots.length;
}

export function clearField(state) {
  const field = fieldMagazine(state);
  field.shots = [];
  field.pos = 0;
}
