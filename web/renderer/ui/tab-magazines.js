// The magazines tab: the list of magazines on the left, the chosen magazine's shots on the right,
// a search over both, and an editor that opens under a shot.

import { h, rerender } from './dom.js';
import { icon } from './icons.js';
import {
  addMagazine, addShot, currentMagazine, deleteMagazine, deleteShot, duplicateMagazine,
  duplicateShot, findMagazine, isField, moveMagazine, moveShot, nextIndex, renameMagazine,
  searchShots, selectMagazine, transferShot, updateShot,
} from '../core/magazines.js';
import { clearField } from '../core/field.js';
import { AFTER, AFTER_NAMES, HOW, HOW_NAMES, LEAD_MAX, canType, shotTitle } from '../core/shots.js';

export function mountMagazines(container, ctx) {
  const { view } = ctx;
  const search = h('input', {
    type: 'search', class: 'search-input', placeholder: '탄 찾기 — 내용이나 이름', value: view.query,
    'aria-label': '탄 찾기', spellcheck: false, dataset: { fkey: 'search' },
    oninput: () => {
      view.query = search.value;
      dropEmptyShot(ctx);
      renderLists();
    },
  });
  const count = h('span', { class: 'search-count', 'aria-live': 'polite' });
  const side = h('div', { class: 'mag-side' });
  const main = h('div', { class: 'mag-main' });
  container.append(
    h('div', { class: 'toolbar' }, h('label', { class: 'search' }, icon('search', 16), search), count),
    h('div', { class: 'mags' }, side, main));

  function renderLists() {
    const magazine = chosen(ctx);
    const total = ctx.state.magazines.reduce((n, m) => n + searchShots(m, view.query).length, 0);
    count.textContent = view.query.trim() ? `${total}개 찾음` : '';
    rerender(side, () => buildSide(ctx));
    rerender(main, () => buildMain(ctx, magazine));
  }

  renderLists();
  return (source) => {
    if (source === 'ui') return;
    if (source === 'input') {
      // The user is typing in this tab: leave the part with the focused field alone.
      if (!side.contains(document.activeElement)) rerender(side, () => buildSide(ctx));
      return;
    }
    renderLists();
  };
}

// Closes the shot editor; a shot left without any text is removed.
export function dropEmptyShot(ctx) {
  const { view } = ctx;
  const id = view.editing;
  view.editing = null;
  if (!id) return;
  for (const m of ctx.state.magazines) {
    const shot = m.shots.find((x) => x.id === id);
    if (shot && shot.text === '') {
      if (view.focus === `shot-${id}`) view.focus = 'add-shot';
      ctx.update(() => deleteShot(m, id));
    }
  }
}

function chosen(ctx) {
  let magazine = findMagazine(ctx.state, ctx.view.mag);
  if (!magazine) {
    magazine = currentMagazine(ctx.state);
    ctx.view.mag = magazine ? magazine.id : null;
  }
  return magazine;
}

function buildSide(ctx) {
  const { state, view } = ctx;
  const query = view.query.trim();
  const items = state.magazines.map((m) => {
    const hits = query ? searchShots(m, query).length : m.shots.length;
    const loaded = state.magazine === m.id;
    return h('li', null, h('button', {
      type: 'button',
      class: ['mag-item', m.id === view.mag && 'chosen', query && !hits && 'no-hits'],
      'aria-current': m.id === view.mag ? 'true' : null,
      dataset: { fkey: `mag-${m.id}` },
      onclick: () => {
        dropEmptyShot(ctx);
        view.mag = m.id;
        view.confirm = null;
        ctx.refresh();
      },
    },
    icon(isField(m) ? 'clipboard' : 'stack', 16),
    h('span', { class: 'mag-item-name' }, m.name || '이름 없음'),
    loaded ? h('span', { class: 'chip loaded', title: '방아쇠가 이 탄창에서 쏩니다' }, '장전') : null,
    h('span', { class: 'count', 'aria-label': `${hits}개` }, String(hits))));
  });
  return [
    h('ul', { class: 'mag-list', 'aria-label': '탄창 목록', dataset: { skey: 'mags' } }, items),
    h('button', {
      type: 'button', class: 'add-button', dataset: { fkey: 'add-mag' },
      onclick: () => {
        const magazine = ctx.update((s) => addMagazine(s, '새 탄창'));
        view.mag = magazine.id;
        view.focus = 'mag-name';
        ctx.refresh();
      },
    }, icon('plus', 16), '새 탄창'),
  ];
}

function buildMain(ctx, magazine) {
  if (!magazine) return h('p', { class: 'empty' }, '탄창이 없어요.');
  return [buildHead(ctx, magazine), buildShots(ctx, magazine), buildFoot(ctx, magazine)];
}

function buildHead(ctx, m) {
  const { state, view } = ctx;
  const field = isField(m);
  const at = state.magazines.indexOf(m);
  const loaded = state.magazine === m.id;
  const name = field
    ? h('div', { class: 'mag-title' }, h('h3', null, m.name),
      h('p', { class: 'note' }, `복사한 글이 새것부터 담겨요 · 최대 ${state.settings.fieldCap}개` +
        (state.settings.keepField ? '' : ' · 종료하면 비워져요')))
    : h('input', {
      class: 'mag-name', type: 'text', value: m.name, 'aria-label': '탄창 이름', maxlength: 60,
      dataset: { fkey: 'mag-name', selectAll: 'true' }, spellcheck: false,
      oninput: (e) => ctx.update((s) => renameMagazine(s, m.id, e.target.value), 'input'),
      onchange: (e) => {
        if (!e.target.value.trim()) ctx.update((s) => renameMagazine(s, m.id, '이름 없는 탄창'));
      },
    });
  const confirming = view.confirm === m.id;
  const actions = h('div', { class: 'mag-actions' },
    loaded
      ? h('span', { class: 'chip loaded big' }, icon('crosshair', 14), '장전됨')
      : h('button', {
        type: 'button', class: 'button primary', dataset: { fkey: 'load' },
        title: '방아쇠가 이 탄창에서 쏘게 합니다',
        onclick: () => { view.focus = `mag-${m.id}`; ctx.update((s) => selectMagazine(s, m.id)); },
      }, icon('load', 15), '장전'),
    iconButton('copy', '탄창 복제', 'dup-mag', () => {
      const copy = ctx.update((s) => duplicateMagazine(s, m.id));
      if (copy) view.mag = copy.id;
      ctx.refresh();
    }),
    iconButton('up', '탄창을 위로', 'mag-up', () => ctx.update((s) => moveMagazine(s, m.id, -1)), at <= 0),
    iconButton('down', '탄창을 아래로', 'mag-down', () => ctx.update((s) => moveMagazine(s, m.id, 1)),
      at >= state.magazines.length - 1),
    field
      ? h('button', {
        type: 'button', class: 'button', disabled: !m.shots.length, dataset: { fkey: 'clear-field' },
        onclick: () => { ctx.checkpoint('현장 탄창을 비웠어요.'); ctx.update(clearField); },
      }, icon('trash', 15), '비우기')
      : h('button', {
        type: 'button', class: ['button', confirming && 'danger'], dataset: { fkey: 'del-mag' },
        onclick: () => {
          if (m.shots.length && !confirming) {
            view.confirm = m.id;
            ctx.refresh();
            setTimeout(() => { if (view.confirm === m.id) { view.confirm = null; ctx.refresh(); } }, 4000);
            return;
          }
          view.confirm = null;
          ctx.checkpoint(`'${m.name}' 탄창을 지웠어요.`);
          ctx.update((s) => deleteMagazine(s, m.id));
          view.mag = ctx.state.magazine;
          view.focus = `mag-${view.mag}`;
          ctx.refresh();
        },
      }, icon('trash', 15), confirming ? `탄 ${m.shots.length}발도 함께 지울까요?` : '삭제'));
  return h('div', { class: 'mag-head' }, name, actions);
}

function buildShots(ctx, m) {
  const { state, view } = ctx;
  const query = view.query.trim();
  if (!m.shots.length) {
    return h('div', { class: 'empty' }, isField(m)
      ? [h('strong', null, '아직 복사한 글이 없어요.'), h('span', null, '어디서든 글을 복사하면 여기에 담깁니다.')]
      : [h('strong', null, '빈 탄창이에요.'), h('span', null, '아래의 ‘새 탄’으로 첫 탄을 넣어 보세요.')]);
  }
  const found = searchShots(m, query);
  if (!found.length) return h('div', { class: 'empty' }, h('strong', null, '찾는 탄이 없어요.'));
  const showNext = state.magazine === m.id && state.gun === 'pistol';
  const next = nextIndex(m);
  const rows = found.map(({ shot, index }) => {
    const editing = view.editing === shot.id;
    const meta = [
      h('span', { class: ['badge', shot.how] }, HOW_NAMES[shot.how]),
      shot.after !== 'none' ? h('span', { class: 'badge' }, `→ ${AFTER_NAMES[shot.after]}`) : null,
      shot.lead ? h('span', { class: 'badge' }, `${shot.lead}ms`) : null,
      shot.label ? h('span', { class: 'badge soft' }, '이름') : null,
    ];
    return h('li', { class: ['shot', editing && 'editing', showNext && index === next && 'next'] },
      h('div', { class: 'shot-row' },
        h('span', { class: 'num', 'aria-hidden': 'true' }, String(index + 1)),
        h('button', {
          type: 'button', class: 'shot-body', 'aria-expanded': String(editing),
          'aria-label': `${index + 1}번 탄: ${shotTitle(shot, 80)}. 편집하려면 누르세요`,
          dataset: { fkey: `shot-${shot.id}` },
          onclick: () => {
            dropEmptyShot(ctx);
            view.editing = editing ? null : shot.id;
            view.focus = editing ? `shot-${shot.id}` : `text-${shot.id}`;
            ctx.refresh();
          },
          onkeydown: (e) => {
            if (!e.altKey || (e.key !== 'ArrowUp' && e.key !== 'ArrowDown') || query) return;
            e.preventDefault();
            view.focus = `shot-${shot.id}`;
            ctx.update(() => moveShot(m, shot.id, e.key === 'ArrowUp' ? -1 : 1));
          },
        },
        h('span', { class: 'shot-title' }, shotTitle(shot, 90)),
        h('span', { class: 'shot-meta' }, meta,
          showNext && index === next ? h('span', { class: 'badge next' }, '다음') : null)),
        h('span', { class: 'shot-actions' },
          iconButton('copy', '탄 복제', `dup-${shot.id}`, () => {
            const copy = ctx.update(() => duplicateShot(m, shot.id));
            if (copy) view.focus = `shot-${copy.id}`;
            ctx.refresh();
          }),
          iconButton('up', '위로', `up-${shot.id}`, () => ctx.update(() => moveShot(m, shot.id, -1)),
            Boolean(query) || index === 0),
          iconButton('down', '아래로', `down-${shot.id}`, () => ctx.update(() => moveShot(m, shot.id, 1)),
            Boolean(query) || index === m.shots.length - 1),
          iconButton('trash', '탄 삭제', `del-${shot.id}`, () => {
            const after = m.shots[index + 1] || m.shots[index - 1];
            ctx.checkpoint('탄을 지웠어요.');
            if (view.editing === shot.id) view.editing = null;
            view.focus = after ? `shot-${after.id}` : 'add-shot';
            ctx.update(() => deleteShot(m, shot.id));
          }))),
      editing ? buildEditor(ctx, m, shot) : null);
  });
  return h('ol', { class: 'shots', 'aria-label': `${m.name}의 탄`, dataset: { skey: 'shots' } }, rows);
}

function buildEditor(ctx, m, shot) {
  const { state, view } = ctx;
  const set = (patch, source = 'input') => ctx.update(() => updateShot(m, shot.id, patch), source);
  const id = shot.id;
  const typedNote = shot.how === 'type' && !canType(shot.text);
  const others = state.magazines.filter((x) => x.id !== m.id);
  return h('div', { class: 'editor', role: 'group', 'aria-label': '탄 편집' },
    h('label', { class: 'field wide' }, h('span', null, '내용'),
      h('textarea', {
        rows: 4, value: shot.text, spellcheck: false, dataset: { fkey: `text-${id}` },
        placeholder: '쏠 글을 적으세요',
        oninput: (e) => set({ text: e.target.value }),
      })),
    h('div', { class: 'editor-grid' },
      h('label', { class: 'field' }, h('span', null, '이름 (선택)'),
        h('input', {
          type: 'text', value: shot.label || '', placeholder: '목록에 보일 짧은 이름', maxlength: 60,
          dataset: { fkey: `label-${id}` }, oninput: (e) => set({ label: e.target.value }),
        })),
      h('label', { class: 'field' }, h('span', null, '방식'),
        select(HOW.map((v) => [v, HOW_NAMES[v]]), shot.how, `how-${id}`, (v) => set({ how: v }, 'panel'))),
      h('label', { class: 'field' }, h('span', null, '후속 키'),
        select(AFTER.map((v) => [v, AFTER_NAMES[v]]), shot.after, `after-${id}`, (v) => set({ after: v }, 'panel'))),
      h('label', { class: 'field' }, h('span', null, '리드 (ms)'),
        h('input', {
          type: 'number', min: 0, max: LEAD_MAX, step: 10, value: String(shot.lead),
          dataset: { fkey: `lead-${id}` },
          oninput: (e) => set({ lead: e.target.value }),
          onchange: () => ctx.refresh(),
        }))),
    h('p', { class: 'note', hidden: !typedNote }, '줄바꿈이나 탭이 든 글은 타자로 칠 수 없어 붙여넣기로 보냅니다.'),
    h('div', { class: 'editor-foot' },
      others.length ? h('label', { class: 'field inline' }, h('span', null, '다른 탄창으로'),
        select([['', '옮기지 않음'], ...others.map((x) => [x.id, x.name])], '', `move-${id}`, (to) => {
          if (!to) return;
          view.editing = null;
          ctx.checkpoint(`탄을 '${findMagazine(state, to).name}'(으)로 옮겼어요.`);
          ctx.update((s) => transferShot(s, m.id, id, to));
        })) : null,
      h('button', {
        type: 'button', class: 'button primary', dataset: { fkey: `done-${id}` },
        onclick: () => {
          view.focus = `shot-${id}`;
          dropEmptyShot(ctx);
          ctx.refresh();
        },
      }, '완료')));
}

function buildFoot(ctx, m) {
  const { view } = ctx;
  return h('div', { class: 'mag-foot' },
    isField(m) ? null : h('button', {
      type: 'button', class: 'add-button', dataset: { fkey: 'add-shot' },
      onclick: () => {
        dropEmptyShot(ctx);
        view.query = '';
        const shot = ctx.update(() => addShot(m, { text: '' }));
        view.editing = shot.id;
        view.focus = `text-${shot.id}`;
        const search = document.querySelector('[data-fkey="search"]');
        if (search) search.value = '';
        ctx.refresh();
      },
    }, icon('plus', 16), '새 탄'),
    h('span', { class: 'foot-note' }, 'Alt+↑/↓ 로 순서 바꾸기'));
}

function iconButton(name, label, fkey, onclick, disabled = false) {
  return h('button', {
    type: 'button', class: 'icon-button', 'aria-label': label, title: label, disabled,
    dataset: { fkey }, onclick,
  }, icon(name, 16));
}

function select(options, value, fkey, onchange) {
  return h('select', { dataset: { fkey }, onchange: (e) => onchange(e.target.value), value },
    options.map(([v, text]) => h('option', { value: v, selected: v === value }, text)));
}
