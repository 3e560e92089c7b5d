// The page state: everything the page keeps between runs, saved as one JSON value through the
// bridge. Schema version 1:
//
//   version    1
//   gun        id of the current gun ('pistol', 'machinegun', 'shotgun')
//   magazine   id of the current magazine
//   guns       [{id, on, joiner?}]          see guns.js
//   magazines  [{id, name, pos, shots}]     see magazines.js; the field magazine has id 'field'
//   hotkeys    [{id, key, meta, ctrl, alt, shift}]   see hotkeys.js
//   settings   {fieldCap, keepField, hudCorner, hudPreview, hudHint}
//   ui         {tab, panel: {x, y, w, h} | null}
//
// Loading runs the migrations from the stored version up to this one, then normalises every
// field. Fields this version does not know, at any level, are carried through unchanged so that
// a newer or older page loses nothing. A state from a newer version keeps its version number.

import { FIELD_ID, FIELD_NAME } from './magazines.js';
import { GUN_IDS, GUNS, JOINERS } from './guns.js';
import { defaultHotkeys, normalizeHotkey } from './hotkeys.js';
import { newId, normalizeShot } from './shots.js';
import { FIELD_CAP, clampCap } from './field.js';

export const SCHEMA_VERSION = 1;
export const HUD_CORNERS = ['br', 'bl', 'tr', 'tl'];
export const TABS = ['magazines', 'guns', 'hotkeys', 'backup'];

const DEFAULT_SETTINGS = { fieldCap: FIELD_CAP, keepField: false, hudCorner: 'br', hudPreview: true,
  hudHint: true };

// First run: the field magazine, a sample magazine that is current (so the first trigger lands a
// shot) and a form for the machine gun.
export function defaultState(makeId = newId) {
  const shot = (text, how = 'paste', after = 'none', extra = {}) =>
    normalizeShot({ text, how, after, lead: 0, ...extra }, makeId);
  const sample = {
    id: makeId('m'),
    name: '예시 탄창',
    pos: 0,
    shots: [
      shot('안녕하세요, Vantrel입니다.'),
      shot('감사합니다.\n좋은 하루 보내세요!'),
      shot('hello@example.com', 'type'),
    ],
  };
  const form = {
    id: makeId('m'),
    name: '양식 예시',
    pos: 0,
    shots: [
      shot('홍길동', 'type', 'tab', { label: '이름' }),
      shot('010-1234-5678', 'type', 'tab', { label: '전화' }),
      shot('서울특별시 중구 세종대로 110', 'paste', 'none', { label: '주소' }),
    ],
  };
  return {
    version: SCHEMA_VERSION,
    gun: 'pistol',
    magazine: sample.id,
    guns: GUN_IDS.map((id) => gunDefaults(id)),
    magazines: [{ id: FIELD_ID, name: FIELD_NAME, pos: 0, shots: [] }, sample, form],
    hotkeys: defaultHotkeys(),
    settings: { ...DEFAULT_SETTINGS },
    ui: { tab: 'magazines', panel: null },
  };
}

function gunDefaults(id) {
  return id === 'shotgun' ? { id, on: true, joiner: '\n' } : { id, on: true };
}

function isObject(value) {
  return Boolean(value) && typeof value === 'object' && !Array.isArray(value);
}

// Unversioned states (hand-written files, the earliest saves) may give a magazine as a bare list
// of shots or name its list `rounds`, and give shots as bare strings; they have no field
// magazine, guns or settings, which normalising fills in.
const MIGRATIONS = {
  0: (raw) => {
    const magazines = Array.isArray(raw.magazines) ? raw.magazines : [];
    const out = {
      ...raw,
      magazines: magazines.map((m, i) => {
        if (Array.isArray(m)) return { name: `탄창 ${i + 1}`, shots: m };
        if (!isObject(m)) return m;
        const { rounds, ...rest } = m;
        return rest.shots === undefined && Array.isArray(rounds) ? { ...rest, shots: rounds } : m;
      }),
      version: 1,
    };
    return out;
  },
};

// Returns {state, fresh, migratedFrom}. `fresh` when nothing usable was stored; `migratedFrom`
// the stored version when a migration ran.
export function loadState(raw, makeId = newId) {
  if (!isObject(raw)) return { state: defaultState(makeId), fresh: true, migratedFrom: null };
  let version = Number.isInteger(raw.version) && raw.version >= 0 ? raw.version : 0;
  const migratedFrom = version < SCHEMA_VERSION ? version : null;
  let data = structuredClone(raw);
  while (version < SCHEMA_VERSION) {
    data = MIGRATIONS[version](data);
    version += 1;
  }
  return { state: normalizeState(data, makeId), fresh: false, migratedFrom };
}

export function normalizeState(raw, makeId = newId) {
  const state = { ...raw };
  state.version = Math.max(SCHEMA_VERSION, Number.isInteger(raw.version) ? raw.version : 0);
  state.settings = normalizeSettings(raw.settings);
  state.magazines = normalizeMagazines(raw.magazines, state.settings, makeId);
  if (!state.magazines.some((m) => m.id === state.magazine)) {
    state.magazine = (state.magazines.find((m) => m.id !== FIELD_ID) || state.magazines[0]).id;
  }
  state.guns = normalizeGuns(raw.guns);
  const current = state.guns.find((g) => g.id === raw.gun && GUNS[g.id]);
  if (current) current.on = true;
  state.gun = current ? current.id : state.guns.find((g) => GUNS[g.id] && g.on).id;
  state.hotkeys = Array.isArray(raw.hotkeys)
    ? raw.hotkeys.map(normalizeHotkey).filter(Boolean)
    : defaultHotkeys();
  state.ui = normalizeUi(raw.ui);
  return state;
}

function normalizeSettings(raw) {
  const s = { ...DEFAULT_SETTINGS, ...(isObject(raw) ? raw : {}) };
  s.fieldCap = clampCap(s.fieldCap);
  s.keepField = s.keepField === true;
  s.hudCorner = HUD_CORNERS.includes(s.hudCorner) ? s.hudCorner : 'br';
  s.hudPreview = s.hudPreview !== false;
  s.hudHint = s.hudHint !== false;
  return s;
}

function normalizeMagazines(raw, settings, makeId) {
  const ids = new Set();
  const shotIds = new Set();
  const list = [];
  for (const [i, m] of (Array.isArray(raw) ? raw : []).entries()) {
    if (!isObject(m)) continue;
    const magazine = { ...m };
    const field = m.id === FIELD_ID;
    if (field && ids.has(FIELD_ID)) continue;
    if (!field && (typeof m.id !== 'string' || !m.id || ids.has(m.id))) magazine.id = makeId('m');
    ids.add(magazine.id);
    magazine.name = field ? FIELD_NAME
      : typeof m.name === 'string' && m.name.trim() ? m.name : `탄창 ${i + 1}`;
    magazine.shots = (Array.isArray(m.shots) ? m.shots : [])
      .map((s) => normalizeShot(s, makeId))
      .filter(Boolean)
      .map((s) => {
        if (shotIds.has(s.id)) s.id = makeId('s');
        shotIds.add(s.id);
        return s;
      });
    if (field && magazine.shots.length > settings.fieldCap) magazine.shots.length = settings.fieldCap;
    const pos = Number.isInteger(m.pos) ? m.pos : 0;
    magazine.pos = Math.max(0, Math.min(pos, magazine.shots.length));
    list.push(magazine);
  }
  if (!ids.has(FIELD_ID)) list.unshift({ id: FIELD_ID, name: FIELD_NAME, pos: 0, shots: [] });
  return list;
}

function normalizeGuns(raw) {
  const seen = new Set();
  const list = [];
  for (const g of Array.isArray(raw) ? raw : []) {
    if (!isObject(g) || typeof g.id !== 'string' || seen.has(g.id)) continue;
    seen.add(g.id);
    const entry = { ...g, on: g.on !== false };
    if (g.id === 'shotgun' && !JOINERS.some((j) => j.value === g.joiner)) {
      entry.joiner = typeof g.joiner === 'string' ? g.joiner : '\n';
    }
    list.push(entry);
  }
  for (const id of GUN_IDS) if (!seen.has(id)) list.push(gunDefaults(id));
  if (!list.some((g) => GUNS[g.id] && g.on)) list.find((g) => g.id === 'pistol').on = true;
  return list;
}

function normalizeUi(raw) {
  const ui = { ...(isObject(raw) ? raw : {}) };
  ui.tab = TABS.includes(ui.tab) ? ui.tab : 'magazines';
  const p = ui.panel;
  ui.panel = isObject(p) && ['x', 'y', 'w', 'h'].every((k) => Number.isFinite(p[k]))
    ? { ...p } : null;
  return ui;
}

// What is saved: the state itself, except the field magazine's shots unless the user keeps them
// (copied text stays in memory only by default).
export function serializeState(state) {
  const out = structuredClone(state);
  if (!out.settings.keepField) {
    const field = out.magazines.find((m) => m.id === FIELD_ID);
    if (field) {
      field.shots = [];
      field.pos = 0;
    }
  }
  return out;
}

// Import: a whole state exported earlier (or hand-written), checked before it replaces anything.
// Returns {state} or {error} with a message for the user.
export function parseImport(text, makeId = newId) {
  let raw;
  try {
    raw = JSON.parse(text);
  } catch (e) {
    return { error: `JSON을 읽을 수 없어요: ${e.message}` };
  }
  if (Array.isArray(raw)) raw = { magazines: raw.every((m) => typeof m === 'string') ? [raw] : raw };
  if (!isObject(raw)) return { error: '객체나 목록 형태의 JSON이 아니에요.' };
  if (!Array.isArray(raw.magazines)) return { error: '"magazines" 목록이 없어요.' };
  return { state: loadState(raw, makeId).state };
}

// Adds the imported magazines (not the field magazine) after the existing ones, with fresh ids.
export function mergeMagazines(state, imported, makeId = newId) {
  const names = new Set(state.magazines.map((m) => m.name));
  let added = 0;
  for (const m of imported.magazines) {
    if (m.id === FIELD_ID) continue;
    const copy = structuredClone(m);
    copy.id = makeId('m');
    copy.pos = 0;
    for (const s of copy.shots) s.id = makeId('s');
    let name = copy.name;
    for (let n = 2; names.has(name); n += 1) name = `${copy.name} ${n}`;
    copy.name = name;
    names.add(name);
    state.magazines.push(copy);
    added += 1;
  }
  return added;
}
