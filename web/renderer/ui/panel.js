// The armory panel ("무기고"): a movable, resizable window inside the overlay where the user edits
// magazines and shots, guns, hotkeys and settings. It tells the shell where it is (the overlay
// only takes clicks inside that rectangle) and asks for the keyboard while the user types.

import { h, isTextEntry } from './dom.js';
import { icon } from './icons.js';
import { dropEmptyShot, mountMagazines } from './tab-magazines.js';
import { mountGuns } from './tab-guns.js';
import { mountHotkeys } from './tab-hotkeys.js';
import { mountBackup } from './tab-backup.js';
import { chordOf, PANEL } from '../core/hotkeys.js';
import { chordLabel, isModifierCode, readChord, sameChord } from '../core/keys.js';
import { statusText } from '../core/status.js';

const TABS = [
  { id: 'magazines', title: '탄창', mount: mountMagazines },
  { id: 'guns', title: '총', mount: mountGuns },
  { id: 'hotkeys', title: '단축키', mount: mountHotkeys },
  { id: 'backup', title: '백업·설정', mount: mountBackup },
];
const MARGIN = 8;
const UNDO_MS = 8000;

export function createPanel(root, { armory, api, grab }) {
  const view = {
    mag: null, query: '', editing: null, recording: null, live: null, confirm: null,
    snipeExtra: 0, focus: null, hotkeyNote: null, exportNote: null, importNote: null, exportText: '',
  };
  const ctx = {
    armory, api, view, grab,
    get state() { return armory.state; },
    get table() { return armory.table; },
    get platform() { return armory.platform; },
    rendering: false,
    held: new Set(),
    update: (fn, source = 'panel') => armory.update(fn, source),
    refresh: () => renderTab('panel'),
    checkpoint,
    label: (chord) => chordLabel(chord, armory.table, armory.platform),
    keyHandler: null,
  };

  // ---- frame ----
  const title = h('h2', { class: 'panel-title', id: 'panel-title' }, '무기고');
  const chordTag = h('span', { class: 'panel-chord' });
  const closeButton = h('button', {
    class: 'icon-button close', type: 'button', 'aria-label': '닫기', title: '닫기 (Esc)',
    onclick: () => api.closePanel(),
  }, icon('close', 18));
  const head = h('header', { class: 'panel-head' },
    h('span', { class: 'panel-logo' }, icon('crosshair', 20)), title, chordTag,
    h('span', { class: 'panel-grip', 'aria-hidden': 'true' }, icon('grip', 16)), closeButton);
  const tabButtons = TABS.map((tab, i) => h('button', {
    class: 'tab', type: 'button', role: 'tab', id: `tab-${tab.id}`, 'aria-controls': 'panel-body',
    dataset: { fkey: `tab-${tab.id}` },
    onclick: () => selectTab(tab.id),
    onkeydown: (e) => {
      const to = { ArrowRight: i + 1, ArrowLeft: i - 1, Home: 0, End: TABS.length - 1 }[e.key];
      if (to === undefined) return;
      e.preventDefault();
      const next = TABS[(to + TABS.length) % TABS.length];
      selectTab(next.id);
      tabButtons[TABS.indexOf(next)].focus();
    },
  }, tab.title));
  const tabList = h('nav', { class: 'tabs', role: 'tablist', 'aria-label': '무기고 항목' }, tabButtons);
  const body = h('div', { class: 'panel-body', id: 'panel-body', role: 'tabpanel' });
  const footStatus = h('span', { class: 'foot-status' });
  const undoText = h('span', { class: 'undo-text' });
  const undoButton = h('button', { class: 'link-button', type: 'button', onclick: undo },
    icon('undo', 14), '되돌리기');
  const undoBar = h('span', { class: 'undo', hidden: true, role: 'status' }, undoText, undoButton);
  const footHint = h('span', { class: 'foot-hint' }, 'Esc 닫기');
  const foot = h('footer', { class: 'panel-foot' }, footStatus, undoBar, footHint);
  const panel = h('section', {
    class: 'panel', role: 'dialog', 'aria-labelledby': 'panel-title', hidden: true,
  }, head, tabList, body, foot);
  root.append(panel);

  let open = false;
  let tabId = null;
  let tabUpdate = null;

  function selectTab(id) {
    if (id === tabId) return;
    tabId = id;
    dropEmptyShot(ctx);
    view.recording = null;
    view.live = null;
    ctx.keyHandler = null;
    for (const [i, tab] of TABS.entries()) {
      const on = tab.id === id;
      tabButtons[i].setAttribute('aria-selected', String(on));
      tabButtons[i].tabIndex = on ? 0 : -1;
    }
    body.setAttribute('aria-labelledby', `tab-${id}`);
    body.dataset.tab = id;
    ctx.rendering = true;
    body.replaceChildren();
    tabUpdate = TABS.find((t) => t.id === id).mount(body, ctx);
    ctx.rendering = false;
    if (armory.state.ui.tab !== id) armory.update((s) => { s.ui.tab = id; }, 'ui');
  }

  function renderTab(source) {
    if (!open || !tabUpdate) return;
    // A copy or a hotkey while the user types: keep the field being typed in (and its input method
    // state) as it is.
    const active = document.activeElement;
    if (source === 'hook' && body.contains(active) && isTextEntry(active)) source = 'input';
    ctx.rendering = true;
    try {
      tabUpdate(source);
    } finally {
      ctx.rendering = false;
    }
    if (view.focus) {
      const el = body.querySelector(`[data-fkey="${CSS.escape(view.focus)}"]`);
      view.focus = null;
      if (el) {
        el.focus();
        if (el.select && el.dataset.selectAll) el.select();
      }
    }
  }

  function renderFrame() {
    const chord = chordOf(armory.state.hotkeys, PANEL);
    chordTag.textContent = chord ? ctx.label(chord) : '';
    footStatus.textContent = statusText(armory.state);
  }

  armory.subscribe((event) => {
    if (event.kind === 'unavailable' && tabId === 'hotkeys') renderTab('hook');
    if (event.kind !== 'change') return;
    renderFrame();
    if (event.source === 'load') {
      const keep = tabId;
      tabId = null;
      selectTab(keep || armory.state.ui.tab);
    } else {
      renderTab(event.source);
    }
  });

  // ---- undo of destructive edits ----
  let snapshot = null;
  let undoTimer = null;
  function checkpoint(message) {
    snapshot = structuredClone(armory.state);
    undoText.textContent = message;
    undoBar.hidden = false;
    clearTimeout(undoTimer);
    undoTimer = setTimeout(() => { undoBar.hidden = true; snapshot = null; }, UNDO_MS);
  }
  function undo() {
    if (!snapshot) return;
    const saved = snapshot;
    snapshot = null;
    undoBar.hidden = true;
    armory.replaceState(saved);
  }

  // ---- place and size ----
  let sentRect = '';
  function reportRect(force = false) {
    if (!open) return;
    const r = panel.getBoundingClientRect();
    const rect = { x: r.left, y: r.top, w: r.width, h: r.height };
    const key = JSON.stringify(rect);
    if (!force && key === sentRect) return;
    sentRect = key;
    api.setPanelRect(rect);
  }

  function place(x, y, w, h2) {
    const maxW = Math.max(320, window.innerWidth - 2 * MARGIN);
    const maxH = Math.max(280, window.innerHeight - 2 * MARGIN);
    const width = Math.min(w, maxW);
    const height = Math.min(h2, maxH);
    panel.style.width = `${width}px`;
    panel.style.height = `${height}px`;
    panel.style.left = `${Math.round(clamp(x, MARGIN, window.innerWidth - width - MARGIN))}px`;
    panel.style.top = `${Math.round(clamp(y, MARGIN, window.innerHeight - height - MARGIN))}px`;
  }

  function placeFromState() {
    const saved = armory.state.ui.panel;
    if (saved) {
      place(saved.x, saved.y, saved.w, saved.h);
      return;
    }
    const w = Math.min(860, window.innerWidth - 48);
    const hh = Math.min(600, window.innerHeight - 48);
    const [x, y] = clearOfDisplay((window.innerWidth - w) / 2,
      Math.max(MARGIN, (window.innerHeight - hh) / 2), w, hh);
    place(x, y, w, hh);
  }

  // The first place, centred, moves up or down past the on-screen display when it would cover
  // it and the screen has room for both.
  function clearOfDisplay(x, y, w, hh) {
    const hud = root.querySelector('.hud');
    const r = hud && !hud.hidden ? hud.getBoundingClientRect() : null;
    if (!r || !r.width || x >= r.right || x + w <= r.left || y >= r.bottom || y + hh <= r.top) {
      return [x, y];
    }
    const low = r.top > window.innerHeight / 2;
    const above = r.top - MARGIN - hh;
    const below = r.bottom + MARGIN;
    if (low && above >= MARGIN) return [x, above];
    if (!low && below + hh <= window.innerHeight - MARGIN) return [x, below];
    return [x, y];
  }

  function rememberPlace() {
    if (!open) return;
    const r = panel.getBoundingClientRect();
    const rect = { x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height) };
    const old = armory.state.ui.panel;
    if (old && old.x === rect.x && old.y === rect.y && old.w === rect.w && old.h === rect.h) return;
    armory.update((s) => { s.ui.panel = rect; }, 'ui');
  }

  let frame = 0;
  function reportSoon() {
    if (frame) return;
    frame = requestAnimationFrame(() => { frame = 0; reportRect(); });
  }

  let sizeTimer = null;
  new ResizeObserver(() => {
    if (!open) return;
    reportSoon();
    clearTimeout(sizeTimer);
    sizeTimer = setTimeout(rememberPlace, 300);
  }).observe(panel);

  window.addEventListener('resize', () => {
    if (!open) return;
    const r = panel.getBoundingClientRect();
    place(r.left, r.top, r.width, r.height);
    reportSoon();
  });

  // Dragging by the header.
  let drag = null;
  head.addEventListener('pointerdown', (e) => {
    if (e.button !== 0 || e.target.closest('button')) return;
    const r = panel.getBoundingClientRect();
    drag = { dx: e.clientX - r.left, dy: e.clientY - r.top, w: r.width, h: r.height };
    head.setPointerCapture(e.pointerId);
    head.classList.add('dragging');
    e.preventDefault();
  });
  head.addEventListener('pointermove', (e) => {
    if (!drag) return;
    place(e.clientX - drag.dx, e.clientY - drag.dy, drag.w, drag.h);
    reportSoon();
  });
  const endDrag = () => {
    if (!drag) return;
    drag = null;
    head.classList.remove('dragging');
    reportRect();
    rememberPlace();
  };
  head.addEventListener('pointerup', endDrag);
  head.addEventListener('pointercancel', endDrag);

  // ---- keyboard: grab while typing, Escape, the panel's own hotkey ----
  let byPointer = false;
  document.addEventListener('pointerdown', (e) => {
    byPointer = true;
    const field = e.target.closest && e.target.closest('input, textarea, [data-grab="true"], [contenteditable]');
    if (open && field && panel.contains(field) && isTextEntry(field)) grab.textFocused();
    const list = e.target.closest && e.target.closest('select');
    if (open && list && panel.contains(list) && !list.disabled) grab.listPressed();
    else grab.listDone();
  }, true);
  // Modifier keys held down, for the recorder (see flagsFromEvent).
  document.addEventListener('keydown', (e) => {
    byPointer = false;
    if (isModifierCode(e.code)) ctx.held.add(e.code);
  }, true);
  document.addEventListener('keyup', (e) => ctx.held.delete(e.code), true);

  panel.addEventListener('focusin', (e) => {
    if (ctx.rendering) return;
    if (isTextEntry(e.target)) grab.textFocused();
    // A list box opened by pointer keeps a grab it finds: giving the keyboard back now would
    // close its popup.
    else grab.otherFocused(!byPointer || e.target.tagName === 'SELECT');
  });
  panel.addEventListener('focusout', (e) => {
    if (ctx.rendering) return;
    if (!e.relatedTarget || !panel.contains(e.relatedTarget)) grab.focusLeft();
  });
  window.addEventListener('blur', () => {
    // A list's popup took the focus: blurring the list now would close its popup at once.
    if (!grab.windowBlurred()) return;
    ctx.held.clear();
    if (panel.contains(document.activeElement)) document.activeElement.blur();
  });

  document.addEventListener('keydown', (e) => {
    if (!open || e.isComposing) return;
    if (ctx.keyHandler && ctx.keyHandler(e)) return;
    if (e.key === 'Escape') {
      e.preventDefault();
      const editor = document.activeElement && document.activeElement.closest('.editor');
      if (editor) {
        view.focus = `shot-${view.editing}`;
        dropEmptyShot(ctx);
        ctx.refresh();
        return;
      }
      api.closePanel();
      return;
    }
    const read = readChord(e, armory.table, armory.platform, ctx.held);
    if (read.kind === 'chord' && sameChord(read.chord, chordOf(armory.state.hotkeys, PANEL))) {
      e.preventDefault();
      api.closePanel();
      return;
    }
    const find = armory.platform === 'mac' ? e.metaKey : e.ctrlKey;
    if (find && !e.altKey && e.code === 'KeyF') {
      e.preventDefault();
      selectTab('magazines');
      const search = body.querySelector('[data-fkey="search"]');
      if (search) { search.focus(); search.select(); }
    }
  });

  return {
    setOpen(value) {
      if (Boolean(value) === open) return;
      open = Boolean(value);
      if (open) {
        view.mag = armory.state.magazine;
        Object.assign(view, { editing: null, confirm: null, hotkeyNote: null, exportNote: null, importNote: null });
        panel.hidden = false;
        placeFromState();
        renderFrame();
        const wanted = armory.state.ui.tab;
        tabId = null;
        selectTab(wanted);
        reportRect(true);
        requestAnimationFrame(() => reportRect());
        // The keys go to the panel from the start, so that Escape closes it: focus on its tab.
        byPointer = false;
        const current = tabButtons[TABS.findIndex((t) => t.id === tabId)];
        if (current) current.focus();
        grab.panelOpened();
      } else {
        dropEmptyShot(ctx);
        grab.panelClosed();
        if (panel.contains(document.activeElement)) document.activeElement.blur();
        panel.hidden = true;
        view.recording = null;
        ctx.keyHandler = null;
      }
    },
    get open() { return open; },
  };
}

function clamp(v, lo, hi) {
  return Math.max(lo, Math.min(hi, v));
}

