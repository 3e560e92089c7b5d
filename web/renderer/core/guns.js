// Guns decide what one trigger fires from the current magazine.
//
//   pistol      권총  one round per trigger, in order, back to the first after the last
//   machinegun  기관총 every round in order, each with its own follow-up key: fills a form
//   shotgun     산탄총 every round joined into one pasted shot: a list or a block at once
//
// The state keeps the guns in `guns` (order of the next-gun cycle, `on` = in the cycle, and the
// shotgun's `joiner`) and the current gun's id in `gun`. Entries with ids this version does not
// know are kept but never used.

import { currentMagazine, nextIndex } from './magazines.js';
import { firePayload } from './shots.js';

export const GUNS = {
  pistol: {
    name: '권총',
    about: '방아쇠 한 번에 한 발씩, 차례대로 쏩니다. 마지막 탄 다음에는 첫 탄으로 돌아갑니다.',
  },
  machinegun: {
    name: '기관총',
    about: '탄창 전체를 차례대로 쏩니다. 탄마다 정한 후속 키(Tab, Enter)가 함께 눌려 양식을 한 번에 채웁니다.',
  },
  shotgun: {
    name: '산탄총',
    about: '탄창 전체를 한 발로 묶어 붙여넣습니다. 목록이나 여러 줄 글을 한 번에 넣을 때 씁니다.',
  },
};
export const GUN_IDS = Object.keys(GUNS);

export const JOINERS = [
  { value: '\n', name: '줄바꿈' },
  { value: '\t', name: '탭' },
  { value: ', ', name: '쉼표' },
  { value: ' ', name: '빈칸' },
];

export function gunName(id) {
  return GUNS[id] ? GUNS[id].name : id;
}

export function gunEntry(state, id) {
  return state.guns.find((g) => g.id === id) || null;
}

function usable(entry) {
  return Boolean(entry && GUNS[entry.id] && entry.on);
}

// Moves to the next gun in the cycle, wrapping; guns that are off are skipped.
export function cycleGun(state) {
  const list = state.guns;
  const at = list.findIndex((g) => g.id === state.gun);
  for (let step = 1; step <= list.length; step += 1) {
    const entry = list[(at + step + list.length) % list.length];
    if (usable(entry)) {
      state.gun = entry.id;
      return entry.id;
    }
  }
  return state.gun;
}

// Turns a gun on or off in the cycle. The last gun that is on stays on; turning off the current
// gun moves to the next one.
export function setGunOn(state, id, on) {
  const entry = gunEntry(state, id);
  if (!entry || !GUNS[id]) return false;
  if (!on && state.guns.filter(usable).length <= 1 && entry.on) return false;
  entry.on = Boolean(on);
  if (!on && state.gun === id) cycleGun(state);
  return true;
}

export function selectGun(state, id) {
  const entry = gunEntry(state, id);
  if (!entry || !GUNS[id]) return false;
  entry.on = true;
  state.gun = id;
  return true;
}

// What the trigger fires: {shots: [fire payloads], empty}. Moves the pistol's place.
export function pullTrigger(state) {
  const magazine = currentMagazine(state);
  if (!magazine || !magazine.shots.length) return { shots: [], empty: true };
  const rounds = magazine.shots;
  if (state.gun === 'machinegun') {
    magazine.pos = rounds.length;
    return { shots: rounds.map(firePayload), empty: false };
  }
  if (state.gun === 'shotgun') {
    const joiner = gunEntry(state, 'shotgun')?.joiner ?? '\n';
    magazine.pos = rounds.length;
    return {
      shots: [{
        text: rounds.map((s) => s.text).join(joiner),
        how: 'paste',
        after: firePayload(rounds[rounds.length - 1]).after,
        lead: firePayload(rounds[0]).lead,
      }],
      empty: false,
    };
  }
  const at = nextIndex(magazine);
  magazine.pos = at + 1;
  return { shots: [firePayload(rounds[at])], empty: false };
}

// Round n (1-based) of the current magazine, whatever the gun; the pistol's place stays.
export function snipe(state, n) {
  const magazine = currentMagazine(state);
  if (!magazine || !Number.isInteger(n) || n < 1 || n > magazine.shots.length) return null;
  return firePayload(magazine.shots[n - 1]);
}

// What the next trigger would fire, for the display: {kind: 'round', shot, number} for the
// pistol, {kind: 'all', count} for the others, null for an empty magazine.
export function nextUp(state) {
  const magazine = currentMagazine(state);
  if (!magazine || !magazine.shots.length) return null;
  if (state.gun === 'pistol' || !GUNS[state.gun]) {
    const at = nextIndex(magazine);
    return { kind: 'round', shot: magazine.shots[at], number: at + 1 };
  }
  return { kind: 'all', count: magazine.shots.length };
}
