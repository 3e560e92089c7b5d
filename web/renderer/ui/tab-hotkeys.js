// The hotkeys tab: one recorder per action. Pressing a recorder and then a key chord binds it;
// Escape cancels, Backspace removes the key, Tab moves on.

import { h, rerender } from './dom.js';
import { icon } from './icons.js';
import {
  actionName, bind, chordOf, defaultHotkeys, NEXT_GUN, NEXT_MAGAZINE, PANEL, SNIPE_MAX, snipeId,
  snipeSlots, TRIGGER, UNAVAILABLE_NOTES, unavailableSummary,
} from '../core/hotkeys.js';
import { chordLabel, hasModifier, isPasteChord, readChord, sameChord, takesTyping } from '../core/keys.js';

const ABOUT = {
  [TRIGGER]: '손에 든 총으로 쏩니다',
  [NEXT_GUN]: '켜 둔 총을 차례로 바꿉니다',
  [NEXT_MAGAZINE]: '다음 탄창을 장전합니다',
  [PANEL]: '이 무기고를 열고 닫습니다',
};

export function mountHotkeys(container, ctx) {
  const render = () => rerender(container, () => build(ctx));
  ctx.keyHandler = (e) => record(ctx, e);
  render();
  return (source) => {
    if (source !== 'ui' && source !== 'input') render();
  };
}

function record(ctx, e) {
  const { view } = ctx;
  if (view.recording === null) return false;
  const id = view.recording;
  const plain = !e.ctrlKey && !e.metaKey && !e.altKey;
  if (e.key === 'Tab' && plain) {
    stop(ctx);
    return false;
  }
  e.preventDefault();
  e.stopPropagation();
  if (e.repeat) return true;
  if (plain && !e.shiftKey && e.key === 'Escape') {
    stop(ctx);
    view.focus = `rec-${id}`;
    ctx.refresh();
    return true;
  }
  if (plain && !e.shiftKey && e.key === 'Backspace') {
    stop(ctx);
    view.hotkeyNote = { tone: 'info', text: `${actionName(id)}: 단축키를 뺐어요.` };
    view.focus = `rec-${id}`;
    ctx.update((s) => bind(s.hotkeys, id, null));
    return true;
  }
  const read = readChord(e, ctx.table, ctx.platform, ctx.held);
  if (read.kind !== 'chord') {
    view.live = read.kind === 'modifiers' && hasModifier(read.flags) ? read.flags : null;
    if (read.kind === 'unknown') view.hotkeyNote = { tone: 'warn', text: '이 키는 단축키로 쓸 수 없어요.' };
    ctx.refresh();
    return true;
  }
  stop(ctx);
  const chord = read.chord;
  const displaced = ctx.state.hotkeys.filter((e) => e.id !== id && sameChord(e, chord)).map((e) => e.id);
  const notes = [`${actionName(id)}: ${ctx.label(chord)}`];
  let tone = 'info';
  if (displaced.length) notes.push(`${displaced.map(actionName).join(', ')}에 쓰던 조합이라 그쪽은 비웠어요.`);
  if (takesTyping(chord, ctx.table)) {
    tone = 'warn';
    notes.push('수정 키 없이 묶으면 어느 프로그램에서도 이 키를 칠 수 없게 됩니다.');
  }
  if (isPasteChord(chord) && (id === TRIGGER || id > 10)) {
    notes.push('쏠 탄이 없을 때는 평소처럼 붙여넣습니다.');
  }
  view.hotkeyNote = { tone, text: notes.join(' ') };
  view.focus = `rec-${id}`;
  ctx.update((s) => bind(s.hotkeys, id, chord));
  return true;
}

function stop(ctx) {
  ctx.view.recording = null;
  ctx.view.live = null;
}

function build(ctx) {
  const { state, view } = ctx;
  const unavailable = ctx.armory.unavailable;
  const row = (id, about) => {
    const chord = chordOf(state.hotkeys, id);
    const recording = view.recording === id;
    const shown = recording
      ? (view.live ? `${chordLabel(view.live, ctx.table, ctx.platform)}+…` : '키를 누르세요…')
      : chord ? ctx.label(chord) : '없음';
    const problem = chord && !recording ? UNAVAILABLE_NOTES[unavailable.get(id)] : null;
    return h('div', { class: ['hotkey-row', recording && 'recording', problem && 'unavailable'], role: 'listitem' },
      h('div', { class: 'hotkey-name' }, h('strong', null, actionName(id)),
        about ? h('span', null, about) : null,
        problem ? h('span', { class: 'hotkey-problem' }, icon('warn', 13), problem) : null),
      h('button', {
        type: 'button', class: ['recorder', !chord && !recording && 'unset'],
        'aria-label': `${actionName(id)} 단축키: ${recording ? '기록 중' : shown}. 바꾸려면 누르세요`,
        'aria-pressed': String(recording),
        dataset: { fkey: `rec-${id}`, grab: 'true' },
        onclick: () => {
          view.recording = recording ? null : id;
          view.live = null;
          view.hotkeyNote = null;
          view.focus = `rec-${id}`;
          ctx.refresh();
          // The recorder needs the keys even when the button did not take focus.
          if (view.recording !== null) ctx.grab.textFocused();
        },
        onblur: () => {
          if (ctx.rendering || view.recording !== id) return;
          stop(ctx);
          ctx.refresh();
        },
      }, icon('keyboard', 15), h('span', null, shown)),
      h('button', {
        type: 'button', class: 'icon-button', 'aria-label': `${actionName(id)} 단축키 빼기`,
        title: '단축키 빼기', disabled: !chord, dataset: { fkey: `clear-${id}` },
        onclick: () => {
          view.hotkeyNote = { tone: 'info', text: `${actionName(id)}: 단축키를 뺐어요.` };
          ctx.update((s) => bind(s.hotkeys, id, null));
        },
      }, icon('close', 16)));
  };
  const slots = snipeSlots(state.hotkeys, view.snipeExtra);
  const note = view.hotkeyNote;
  const summary = unavailableSummary(state.hotkeys, unavailable);
  return [
    h('p', { class: 'intro' },
      '단축키는 어느 프로그램에서나 작동합니다. 바꿀 단추를 누른 뒤 새 조합을 누르세요 — Esc는 취소, Backspace는 빼기. ',
      ctx.platform === 'mac' ? '' : 'Ctrl·Alt·Shift·Super 중 하나 이상과 함께 쓰는 것이 좋아요.'),
    h('p', { class: ['hotkey-note', note && note.tone], role: 'status', 'aria-live': 'polite' }, note ? note.text : ''),
    summary ? h('p', { class: 'hotkey-unavailable', role: 'alert' }, icon('warn', 15), summary) : null,
    h('div', { class: 'hotkey-list', role: 'list', dataset: { skey: 'hotkeys' } },
      [TRIGGER, NEXT_GUN, NEXT_MAGAZINE, PANEL].map((id) => row(id, ABOUT[id])),
      h('h3', { class: 'hotkey-section' }, '저격', h('span', null, '장전된 탄창의 n번 탄을 총과 상관없이 바로 쏩니다. 방아쇠 순서는 그대로예요.')),
      slots.map((n) => row(snipeId(n), null))),
    h('div', { class: 'hotkey-foot' },
      h('button', {
        type: 'button', class: 'button', disabled: slots.length >= SNIPE_MAX, dataset: { fkey: 'more-snipes' },
        onclick: () => { view.snipeExtra += 1; view.focus = `rec-${snipeId(slots.length + 1)}`; ctx.refresh(); },
      }, icon('plus', 15), '저격 칸 더하기'),
      h('button', {
        type: 'button', class: 'button', dataset: { fkey: 'reset-hotkeys' },
        onclick: () => {
          ctx.checkpoint('단축키를 기본값으로 되돌렸어요.');
          view.hotkeyNote = null;
          view.snipeExtra = 0;
          ctx.update((s) => { s.hotkeys = defaultHotkeys(); });
        },
      }, icon('undo', 15), '기본값으로')),
  ];
}
