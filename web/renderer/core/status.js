// Texts about the current gun and magazine: the status menu's line and the on-screen display.

import { currentMagazine } from './magazines.js';
import { gunName, nextUp } from './guns.js';
import { HOW_NAMES, shotTitle } from './shots.js';

// "권총 · 현장 탄창 0/0": gun · magazine, rounds fired in this pass / rounds in the magazine.
export function statusText(state) {
  const magazine = currentMagazine(state);
  const count = magazine ? magazine.shots.length : 0;
  const pos = magazine ? Math.min(magazine.pos, count) : 0;
  return `${gunName(state.gun)} · ${magazine ? magazine.name : '탄창 없음'} ${pos}/${count}`;
}

// What the display shows: {gun, magazine, position, next, nextNote}.
export function hudModel(state, { preview = true } = {}) {
  const magazine = currentMagazine(state);
  const count = magazine ? magazine.shots.length : 0;
  const up = nextUp(state);
  let next;
  let nextNote = '';
  if (!up) {
    next = '빈 탄창';
  } else if (up.kind === 'round') {
    next = preview ? shotTitle(up.shot, 42) : `${up.number}번 탄`;
    nextNote = `${up.number}번 · ${HOW_NAMES[up.shot.how]}`;
  } else {
    next = state.gun === 'shotgun' ? `${up.count}발을 한 번에` : `${up.count}발 연속`;
  }
  return {
    gun: gunName(state.gun),
    magazine: magazine ? magazine.name : '탄창 없음',
    position: `${magazine ? Math.min(magazine.pos, count) : 0}/${count}`,
    next,
    nextNote,
    empty: !up,
  };
}
