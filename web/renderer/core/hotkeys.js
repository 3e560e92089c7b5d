// Hotkeys: the bindings the page sends to the shell, one entry {id, key, meta, ctrl, alt, shift}
// per binding (key = macOS virtual key code, flags as in keys.js). The id says what the key does:
// 0 trigger, 1 next gun, 2 next magazine, 3 armory panel, 11 and above snipe round id - 10.

import { chordLabel, sameChord } from './keys.js';

export const TRIGGER = 0;
export const NEXT_GUN = 1;
export const NEXT_MAGAZINE = 2;
export const PANEL = 3;
export const SNIPE_BASE = 10;
export const SNIPE_DEFAULT_SLOTS = 9;
export const SNIPE_MAX = 40;

const NAMES = { [TRIGGER]: '발사', [NEXT_GUN]: '다음 총', [NEXT_MAGAZINE]: '다음 탄창', [PANEL]: '무기고' };

export function snipeId(n) {
  return SNIPE_BASE + n;
}

export function isSnipeId(id) {
  return id > SNIPE_BASE;
}

export function actionName(id) {
  if (NAMES[id]) return NAMES[id];
  if (isSnipeId(id)) return `${id - SNIPE_BASE}번 저격`;
  return `#${id}`;
}

// Ctrl+Alt with Space, G (gun), M (magazine), A (armory) and 1..9 (snipes). Desktops and common
// applications leave these alone: they use Ctrl+Alt with T, L, D, Delete, Backspace, Escape, Tab,
// the arrows and the function keys.
const DIGIT_KEYS = [18, 19, 20, 21, 23, 22, 26, 28, 25]; // 1..9
export function defaultHotkeys() {
  const chord = (id, key) => ({ id, key, meta: true, ctrl: false, alt: true, shift: false });
  return [
    chord(TRIGGER, 49),
    chord(NEXT_GUN, 5),
    chord(NEXT_MAGAZINE, 46),
    chord(PANEL, 0),
    ...DIGIT_KEYS.map((key, i) => chord(snipeId(i + 1), key)),
  ];
}

// A stored entry, or null when it has no usable id or key. Unknown fields are kept.
export function normalizeHotkey(raw) {
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return null;
  const { id, key } = raw;
  if (!Number.isInteger(id) || id < 0 || id > 0xffffffff) return null;
  if (!Number.isInteger(key) || key < 0 || key > 0xffff) return null;
  return {
    ...raw,
    id,
    key,
    meta: raw.meta === true,
    ctrl: raw.ctrl === true,
    alt: raw.alt === true,
    shift: raw.shift === true,
  };
}

export function chordOf(list, id) {
  return list.find((entry) => entry.id === id) || null;
}

// Binds `chord` to action `id` (null unbinds). Any other action that had the same chord loses it,
// since the shell only ever runs the first match. Returns the ids that lost their key.
export function bind(list, id, chord) {
  const displaced = [];
  const kept = list.filter((entry) => {
    if (entry.id === id) return false;
    if (chord && sameChord(entry, chord)) {
      displaced.push(entry.id);
      return false;
    }
    return true;
  });
  if (chord) {
    const old = chordOf(list, id) || {};
    kept.push(normalizeHotkey({ ...old, id, key: chord.key, meta: chord.meta, ctrl: chord.ctrl,
      alt: chord.alt, shift: chord.shift }));
  }
  kept.sort((a, b) => a.id - b.id);
  list.splice(0, list.length, ...kept);
  return displaced;
}

// The snipe slots the panel lists: 1..9 and any bound beyond.
export function snipeSlots(list, extra = 0) {
  const bound = list.filter((e) => isSnipeId(e.id)).map((e) => e.id - SNIPE_BASE);
  const top = Math.min(SNIPE_MAX, Math.max(SNIPE_DEFAULT_SLOTS + extra, ...bound));
  return Array.from({ length: top }, (_, i) => i + 1);
}

// The status menu's line, e.g. "Ctrl+Alt+Space 발사 · Ctrl+Alt+A 무기고".
export function hotkeyHint(list, table, platform) {
  return [TRIGGER, PANEL]
    .map((id) => {
      const entry = chordOf(list, id);
      return entry ? `${chordLabel(entry, table, platform)} ${NAMES[id]}` : '';
    })
    .filter(Boolean)
    .join(' · ');
}

// Appended to the menu's panel item, e.g. "Ctrl+Alt+A".
export function panelLabel(list, table, platform) {
  const entry = chordOf(list, PANEL);
  return entry ? chordLabel(entry, table, platform) : '';
}

// ---- bindings the shell could not make work ----

// Why a binding does nothing, as the shell says it: another program holds its chord, or the
// keyboard has no key for it.
export const UNAVAILABLE_NOTES = {
  taken: '다른 프로그램이 이 조합을 먼저 쓰고 있어 작동하지 않아요. 다른 조합을 골라 주세요.',
  nokey: '이 키보드에는 이 키가 없어 작동하지 않아요. 다른 조합을 골라 주세요.',
};

// The shell's list [{id, reason}] as a Map id -> reason; entries it cannot read are left out,
// an unknown reason counts as 'taken'.
export function readUnavailable(list) {
  const result = new Map();
  if (!Array.isArray(list)) return result;
  for (const entry of list) {
    if (!entry || typeof entry !== 'object' || !Number.isInteger(entry.id)) continue;
    if (!result.has(entry.id)) result.set(entry.id, entry.reason === 'nokey' ? 'nokey' : 'taken');
  }
  return result;
}

// The line above the hotkeys tab's list: '' when every bound key works. Only bindings the page
// still has count.
export function unavailableSummary(list, unavailable) {
  const ids = list.map((e) => e.id).filter((id, i, all) => unavailable.has(id) && all.indexOf(id) === i);
  if (!ids.length) return '';
  const taken = ids.every((id) => unavailable.get(id) === 'taken');
  return `단축키 ${ids.length}개가 작동하지 않아요: ${ids.map(actionName).join(', ')}. ` +
    (taken ? '다른 프로그램이 같은 조합을 먼저 잡고 있어요.' : '아래 안내를 보고 조합을 바꿔 주세요.');
}
