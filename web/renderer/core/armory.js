// The page's logic behind the bridge: answers the shell's hooks, applies edits from the panel and
// keeps the shell informed (status line, hotkeys, saved state). It touches no DOM; the display
// and the panel subscribe to its events:
//
//   {kind: 'change', source}  the state changed ('hook', 'panel', 'input' or 'load')
//   {kind: 'flash', text, tone}  a short notice for the display ('info' or 'warn')
//   {kind: 'trust', trusted}

import { addCopy, trimField } from './field.js';
import { cycleGun, gunName, pullTrigger, snipe } from './guns.js';
import { chordOf, hotkeyHint, panelLabel, snipeId, TRIGGER } from './hotkeys.js';
import { cycleMagazine } from './magazines.js';
import { isPasteChord } from './keys.js';
import { normalizeState, serializeState } from './state.js';
import { statusText } from './status.js';

export const SAVE_DELAY_MS = 400;

export class Armory {
  constructor({ api, state, table, platform = 'linux', timers = globalThis, saveDelay = SAVE_DELAY_MS }) {
    this.api = api;
    this.state = state;
    this.table = table;
    this.platform = platform;
    this.timers = timers;
    this.saveDelay = saveDelay;
    this.trusted = true;
    this.listeners = new Set();
    this.saveTimer = null;
    this.sentStatus = null;
    this.sentHotkeys = null;
    this.ignoredCopy = null;
  }

  subscribe(listener) {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  emit(event) {
    for (const listener of this.listeners) listener(event);
  }

  flash(text, tone = 'info') {
    this.emit({ kind: 'flash', text, tone });
  }

  // Sends the hotkeys and the status line; saves at once when the state was just created or
  // migrated.
  start({ saveNow = false } = {}) {
    this.sendHotkeys(true);
    this.sendStatus(true);
    if (saveNow) this.saveNow();
  }

  // ---- hooks from the shell ----

  trigger() {
    const { shots, empty } = pullTrigger(this.state);
    if (empty) {
      this.missed(TRIGGER, '빈 탄창이에요. 무기고에서 탄을 넣어 주세요.');
      return;
    }
    for (const shot of shots) this.api.fire(shot);
    this.changed('hook');
  }

  snipe(n) {
    const shot = snipe(this.state, n);
    if (!shot) {
      this.missed(snipeId(n), `${n}번 탄이 없어요.`);
      return;
    }
    this.api.fire(shot);
    this.flash(`${n}번 저격`);
  }

  // A press that had nothing to fire. When that key is the paste chord itself, it goes on as an
  // ordinary paste.
  missed(id, message) {
    if (isPasteChord(chordOf(this.state.hotkeys, id))) {
      this.api.pass();
      return;
    }
    this.flash(message, 'warn');
  }

  nextGun() {
    cycleGun(this.state);
    this.changed('hook');
    this.flash(gunName(this.state.gun));
  }

  nextMagazine() {
    const magazine = cycleMagazine(this.state);
    this.changed('hook');
    if (magazine) this.flash(magazine.name);
  }

  copied(text) {
    if (this.ignoredCopy !== null && text === this.ignoredCopy) {
      this.ignoredCopy = null;
      return;
    }
    if (addCopy(this.state, text)) this.changed('hook');
  }

  // Something was copied that the shell does not hand over (not text, or marked secret): the
  // field magazine takes nothing.
  copiedOther() {}

  setTrusted(trusted) {
    this.trusted = Boolean(trusted);
    this.emit({ kind: 'trust', trusted: this.trusted });
  }

  // The page itself is about to put `text` on the clipboard (export): that copy is not the user's.
  ignoreNextCopy(text) {
    this.ignoredCopy = text;
  }

  // ---- edits from the panel ----

  update(mutator, source = 'panel') {
    const result = mutator(this.state);
    trimField(this.state);
    this.changed(source);
    return result;
  }

  replaceState(state) {
    this.state = normalizeState(state);
    this.changed('load');
  }

  changed(source) {
    this.emit({ kind: 'change', source });
    this.scheduleSave();
    this.sendStatus();
    this.sendHotkeys();
  }

  // ---- to the shell ----

  sendStatus(force = false) {
    const text = statusText(this.state);
    if (!force && text === this.sentStatus) return;
    this.sentStatus = text;
    this.api.setStatus(text);
  }

  sendHotkeys(force = false) {
    const list = this.state.hotkeys.map(({ id, key, meta, ctrl, alt, shift }) =>
      ({ id, key, meta, ctrl, alt, shift }));
    const hint = hotkeyHint(list, this.table, this.platform);
    const label = panelLabel(list, this.table, this.platform);
    const message = JSON.stringify([list, hint, label]);
    if (!force && message === this.sentHotkeys) return;
    this.sentHotkeys = message;
    this.api.setHotkeys(list, hint, label);
  }

  scheduleSave() {
    if (this.saveTimer !== null) this.timers.clearTimeout(this.saveTimer);
    this.saveTimer = this.timers.setTimeout(() => this.saveNow(), this.saveDelay);
  }

  saveNow() {
    if (this.saveTimer !== null) this.timers.clearTimeout(this.saveTimer);
    this.saveTimer = null;
    this.api.saveState(serializeState(this.state));
  }

  // Saves a pending change right away (the page is going away).
  flush() {
    if (this.saveTimer !== null) this.saveNow();
  }
}
