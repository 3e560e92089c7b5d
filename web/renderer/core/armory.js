// The page's logic behind the bridge: answers the shell's hooks, applies edits from the panel and
// keeps the shell informed (status line, hotkeys, saved state). It touches no DOM; the display
// and the panel subscribe to its events:
//
//   {kind: 'change', source}  the state changed ('hook', 'panel', 'input' or 'load')
//   {kind: 'flash', text, tone}  a short notice for the display ('info' or 'warn')
//   {kind: 'trust', trusted}
//   {kind: 'unavailable'}  the shell's list of bindings that do not work changed

import { addCopy, trimField } from './field.js';
import { cycleGun, gunName, pullTrigger, snipe } from './guns.js';
import { chordOf, hotkeyHint, panelLabel, readUnavailable, snipeId, TRIGGER } from './hotkeys.js';
import { currentMagazine, cycleMagazine, findMagazine } from './magazines.js';
import { isPasteChord } from './keys.js';
import { normalizeState, serializeState } from './state.js';
import { statusText } from './status.js';

export const SAVE_DELAY_MS = 400;
// Shots sent to the shell and not yet landed, at most.
const IN_FLIGHT_MAX = 64;
const FAILED_NOTES = {
  type: '발사 실패: 글자를 입력하지 못했어요.',
  paste: '발사 실패: 붙여넣기 키를 보내지 못했어요.',
};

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
    // Bindings the shell could not make work: id -> 'taken' | 'nokey'.
    this.unavailable = new Map();
    // Shots sent with fire() whose landing the shell has not reported yet, oldest first, and the
    // one it reported last: {text, pull}, where pull is the trigger pull that moved the
    // magazine's place ({magazine, before, after, undone}) or null.
    this.inFlight = [];
    this.landing = null;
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
    const magazine = currentMagazine(this.state);
    const before = magazine ? magazine.pos : 0;
    const { shots, empty } = pullTrigger(this.state);
    if (empty) {
      this.missed(TRIGGER, '빈 탄창이에요. 무기고에서 탄을 넣어 주세요.');
      return;
    }
    const pull = { magazine: magazine.id, before, after: magazine.pos, undone: false };
    for (const shot of shots) this.send(shot, pull);
    this.changed('hook');
  }

  snipe(n) {
    const shot = snipe(this.state, n);
    if (!shot) {
      this.missed(snipeId(n), `${n}번 탄이 없어요.`);
      return;
    }
    this.send(shot, null);
    this.flash(`${n}번 저격`);
  }

  send(shot, pull) {
    this.inFlight.push({ text: shot.text, pull });
    if (this.inFlight.length > IN_FLIGHT_MAX) this.inFlight.shift();
    this.api.fire(shot);
  }

  // The shell is about to put `text` in: the oldest shot in flight with that text. Shots before
  // it never reached the keys (the shell dropped them, for one without the permission).
  shotLanding(text) {
    const at = this.inFlight.findIndex((entry) => entry.text === text);
    this.landing = at < 0 ? null : this.inFlight[at];
    if (at >= 0) this.inFlight.splice(0, at + 1);
  }

  // The shot the shell reported landing could not be put in after all (`how`: 'type' or
  // 'paste'). A trigger pull that moved the magazine's place moves it back, once, unless the
  // place moved again since; the display says what happened.
  shotFailed(text, how) {
    const entry = this.landing && this.landing.text === text ? this.landing : null;
    this.landing = null;
    const pull = entry && entry.pull;
    if (pull && !pull.undone) {
      pull.undone = true;
      const magazine = findMagazine(this.state, pull.magazine);
      if (magazine && magazine.pos === pull.after) {
        magazine.pos = pull.before;
        this.changed('hook');
      }
    }
    this.flash(FAILED_NOTES[how] || FAILED_NOTES.paste, 'warn');
  }

  // The shell's list of bindings it could not make work.
  setUnavailable(list) {
    this.unavailable = readUnavailable(list);
    this.emit({ kind: 'unavailable' });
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
