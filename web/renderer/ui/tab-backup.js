// The backup and settings tab: the whole armory out and in as JSON text, and the settings of the
// field magazine and the display.

import { h, rerender } from './dom.js';
import { icon } from './icons.js';
import { clampCap, trimField } from '../core/field.js';
import { mergeMagazines, parseImport, serializeState } from '../core/state.js';

const CORNERS = [['br', '오른쪽 아래'], ['bl', '왼쪽 아래'], ['tr', '오른쪽 위'], ['tl', '왼쪽 위']];

export function mountBackup(container, ctx) {
  // The two text boxes live outside the re-rendered part so that what the user pasted stays.
  const { view } = ctx;
  const exportBox = h('textarea', {
    class: 'json', rows: 6, readOnly: true, spellcheck: false, value: view.exportText,
    'aria-label': '내보낸 JSON', placeholder: '‘JSON 만들기’를 누르면 여기에 나옵니다', dataset: { fkey: 'export', grab: 'true' },
  });
  const importBox = h('textarea', {
    class: 'json', rows: 6, spellcheck: false, 'aria-label': '가져올 JSON',
    placeholder: '내보냈던 JSON을 여기에 붙여넣으세요', dataset: { fkey: 'import' },
  });
  const exportNote = h('p', { class: 'note', role: 'status' });
  const importNote = h('p', { class: 'note', role: 'status' });
  // Notes are kept in the view: a whole-state change mounts this tab again.
  const say = (el, key, text, tone = 'info') => {
    view[key] = { text, tone };
    el.textContent = text;
    el.dataset.tone = tone;
  };
  for (const [el, key] of [[exportNote, 'exportNote'], [importNote, 'importNote']]) {
    if (view[key]) say(el, key, view[key].text, view[key].tone);
  }
  const settings = h('div', { class: 'settings' });

  const makeExport = () => {
    view.exportText = JSON.stringify(serializeState(ctx.state), null, 2);
    exportBox.value = view.exportText;
    say(exportNote, 'exportNote', ctx.state.settings.keepField ? '' : '현장 탄창의 복사한 글은 빠집니다.');
  };
  const copyExport = async () => {
    if (!exportBox.value) makeExport();
    ctx.armory.ignoreNextCopy(exportBox.value);
    try {
      await navigator.clipboard.writeText(exportBox.value);
    } catch {
      exportBox.focus();
      exportBox.select();
      document.execCommand('copy');
    }
    say(exportNote, 'exportNote', '클립보드에 복사했어요. 현장 탄창에는 담지 않았어요.');
  };
  const importWith = (mode) => {
    const parsed = parseImport(importBox.value);
    if (parsed.error) {
      say(importNote, 'importNote', parsed.error, 'warn');
      return;
    }
    importBox.value = '';
    if (mode === 'merge') {
      const added = ctx.update((s) => mergeMagazines(s, parsed.state));
      say(importNote, 'importNote', `탄창 ${added}개를 더했어요.`);
    } else {
      ctx.checkpoint('가져온 무기고로 바꿨어요.');
      say(importNote, 'importNote', '가져온 내용으로 모두 바꿨어요.');
      ctx.armory.replaceState({ ...parsed.state, ui: ctx.state.ui });
    }
  };

  container.append(
    h('section', { class: 'card' },
      h('h3', null, '내보내기'),
      h('p', { class: 'intro' }, '탄창, 총, 단축키, 설정을 JSON 글로 꺼냅니다. 다른 컴퓨터에 옮기거나 보관할 때 쓰세요.'),
      exportBox,
      h('div', { class: 'row' },
        h('button', { type: 'button', class: 'button', dataset: { fkey: 'make-export' }, onclick: makeExport },
          icon('load', 15), 'JSON 만들기'),
        h('button', { type: 'button', class: 'button primary', dataset: { fkey: 'copy-export' }, onclick: copyExport },
          icon('copy', 15), '클립보드에 복사')),
      exportNote),
    h('section', { class: 'card' },
      h('h3', null, '가져오기'),
      h('p', { class: 'intro' }, '‘탄창만 더하기’는 지금 것을 그대로 두고 탄창을 보탭니다. ‘모두 바꾸기’는 되돌릴 수 있어요.'),
      importBox,
      h('div', { class: 'row' },
        h('button', { type: 'button', class: 'button', dataset: { fkey: 'merge' }, onclick: () => importWith('merge') },
          icon('plus', 15), '탄창만 더하기'),
        h('button', { type: 'button', class: 'button danger-outline', dataset: { fkey: 'replace' }, onclick: () => importWith('replace') },
          icon('undo', 15), '모두 바꾸기')),
      importNote),
    settings);

  const render = () => rerender(settings, () => buildSettings(ctx));
  render();
  return (source) => {
    if (source !== 'ui' && source !== 'input') render();
  };
}

function buildSettings(ctx) {
  const s = ctx.state.settings;
  const set = (fn, source = 'panel') => ctx.update((state) => { fn(state.settings); trimField(state); }, source);
  return h('section', { class: 'card' },
    h('h3', null, '설정'),
    h('div', { class: 'settings-grid' },
      h('label', { class: 'field' }, h('span', null, '현장 탄창 최대 개수'),
        h('input', {
          type: 'number', min: 5, max: 500, step: 5, value: String(s.fieldCap), dataset: { fkey: 'cap' },
          onchange: (e) => set((x) => { x.fieldCap = clampCap(e.target.value); }),
        })),
      h('label', { class: 'field' }, h('span', null, '화면 표시 위치'),
        h('select', { dataset: { fkey: 'corner' }, onchange: (e) => set((x) => { x.hudCorner = e.target.value; }) },
          CORNERS.map(([v, name]) => h('option', { value: v, selected: v === s.hudCorner }, name))))),
    h('label', { class: 'check' },
      h('input', { type: 'checkbox', checked: s.keepField, dataset: { fkey: 'keep' },
        onchange: (e) => set((x) => { x.keepField = e.target.checked; }) }),
      h('span', null, '다시 켜도 현장 탄창 유지', h('small', null, '복사한 글을 설정과 함께 디스크에 저장합니다. 비밀번호 관리자가 숨긴 복사는 원래 담기지 않아요.'))),
    h('label', { class: 'check' },
      h('input', { type: 'checkbox', checked: s.hudPreview, dataset: { fkey: 'preview' },
        onchange: (e) => set((x) => { x.hudPreview = e.target.checked; }) }),
      h('span', null, '화면 표시에 다음 탄 내용 보이기', h('small', null, '끄면 번호만 보입니다. 화면을 남과 함께 볼 때 좋아요.'))),
    h('label', { class: 'check' },
      h('input', { type: 'checkbox', checked: s.hudHint, dataset: { fkey: 'hint' },
        onchange: (e) => set((x) => { x.hudHint = e.target.checked; }) }),
      h('span', null, '화면 표시에 단축키 안내 보이기')));
}
