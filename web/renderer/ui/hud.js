// The on-screen display: gun, magazine and next round in a small pill in a corner of the screen.
// It never takes a click, dims itself when nothing happens, and shows short notices.

import { h } from './dom.js';
import { icon } from './icons.js';
import { hudModel } from '../core/status.js';
import { hotkeyHint } from '../core/hotkeys.js';

const IDLE_MS = 6000;
const FLASH_MS = 2200;

export function createHud(root, armory) {
  const gun = h('span', { class: 'hud-gun' });
  const magazine = h('span', { class: 'hud-mag' });
  const position = h('span', { class: 'hud-pos' });
  const next = h('span', { class: 'hud-next-text' });
  const nextNote = h('span', { class: 'hud-next-note' });
  const hint = h('div', { class: 'hud-hint' });
  const flash = h('div', { class: 'hud-flash', role: 'status' });
  const warn = h('div', { class: 'hud-warn', hidden: true },
    icon('warn', 14), '접근성 권한이 없어 발사할 수 없어요');
  const hud = h('div', { class: 'hud', 'aria-live': 'polite' },
    h('div', { class: 'hud-line' }, h('span', { class: 'hud-mark' }, icon('crosshair', 15)), gun,
      h('span', { class: 'hud-sep', 'aria-hidden': 'true' }, '·'), magazine, position),
    h('div', { class: 'hud-next' }, h('span', { class: 'hud-tag' }, '다음'), next, nextNote),
    warn, flash, hint);
  root.append(hud);

  let hidden = false;
  let idleTimer = null;
  let flashTimer = null;

  function wake() {
    hud.classList.remove('idle');
    clearTimeout(idleTimer);
    idleTimer = setTimeout(() => hud.classList.add('idle'), IDLE_MS);
  }

  function render() {
    const { state } = armory;
    const settings = state.settings;
    const model = hudModel(state, { preview: settings.hudPreview });
    gun.textContent = model.gun;
    magazine.textContent = model.magazine;
    position.textContent = model.position;
    next.textContent = model.next;
    nextNote.textContent = model.nextNote;
    next.classList.toggle('empty', model.empty);
    const hintText = hotkeyHint(state.hotkeys, armory.table, armory.platform);
    hint.textContent = hintText;
    hint.hidden = !settings.hudHint || !hintText;
    hud.dataset.corner = settings.hudCorner;
    hud.hidden = hidden;
  }

  armory.subscribe((event) => {
    if (event.kind === 'flash') {
      flash.textContent = event.text;
      flash.dataset.tone = event.tone;
      flash.classList.add('shown');
      clearTimeout(flashTimer);
      flashTimer = setTimeout(() => flash.classList.remove('shown'), FLASH_MS);
      wake();
    } else if (event.kind === 'trust') {
      warn.hidden = event.trusted;
      hud.classList.toggle('untrusted', !event.trusted);
    } else {
      render();
      if (event.source === 'hook' || event.source === 'load') wake();
    }
  });

  render();
  wake();
  return {
    setHidden(value) {
      hidden = Boolean(value);
      render();
      if (!hidden) wake();
    },
  };
}
