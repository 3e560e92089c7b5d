// The guns tab: which gun is in hand, which ones the next-gun key goes through, in what order.

import { h, rerender } from './dom.js';
import { icon } from './icons.js';
import { GUNS, JOINERS, selectGun, setGunOn } from '../core/guns.js';
import { chordOf, NEXT_GUN, TRIGGER } from '../core/hotkeys.js';

export function mountGuns(container, ctx) {
  const render = () => rerender(container, () => build(ctx));
  render();
  return (source) => {
    if (source !== 'ui' && source !== 'input') render();
  };
}

function build(ctx) {
  const { state } = ctx;
  const trigger = chordOf(state.hotkeys, TRIGGER);
  const next = chordOf(state.hotkeys, NEXT_GUN);
  const known = state.guns.filter((g) => GUNS[g.id]);
  const onCount = known.filter((g) => g.on).length;
  const cards = known.map((entry, i) => {
    const gun = GUNS[entry.id];
    const current = state.gun === entry.id;
    return h('li', { class: ['gun-card', current && 'current'] },
      h('label', { class: 'gun-pick' },
        h('input', {
          type: 'radio', name: 'gun', checked: current, dataset: { fkey: `gun-${entry.id}` },
          onchange: () => ctx.update((s) => selectGun(s, entry.id)),
        }),
        h('span', { class: 'gun-name' }, gun.name),
        current ? h('span', { class: 'chip loaded' }, icon('crosshair', 13), '손에 든 총') : null),
      h('p', { class: 'gun-about' }, gun.about),
      h('div', { class: 'gun-options' },
        h('label', { class: 'check' },
          h('input', {
            type: 'checkbox', checked: entry.on, disabled: entry.on && onCount <= 1,
            dataset: { fkey: `on-${entry.id}` },
            onchange: (e) => ctx.update((s) => setGunOn(s, entry.id, e.target.checked)),
          }),
          '‘다음 총’으로 돌 때 포함'),
        entry.id === 'shotgun' ? h('label', { class: 'field inline' }, h('span', null, '탄 사이'),
          h('select', {
            dataset: { fkey: 'joiner' },
            onchange: (e) => ctx.update((s) => { s.guns.find((g) => g.id === 'shotgun').joiner = e.target.value; }),
          }, JOINERS.map((j) => h('option', { value: j.value, selected: j.value === entry.joiner }, j.name)))) : null,
        h('span', { class: 'gun-order' },
          orderButton(ctx, entry, -1, i === 0), orderButton(ctx, entry, 1, i === known.length - 1))));
  });
  return [
    h('p', { class: 'intro' },
      trigger ? `${ctx.label(trigger)}(발사)를 누르면 손에 든 총이 장전된 탄창에서 탄을 골라 쏩니다. ` : '발사 단축키가 없어요. ',
      next ? `${ctx.label(next)}(다음 총)는 켜 둔 총을 차례로 바꿉니다.` : ''),
    h('ul', { class: 'gun-list' }, cards),
  ];
}

function orderButton(ctx, entry, delta, disabled) {
  const label = delta < 0 ? '순서를 앞으로' : '순서를 뒤로';
  return h('button', {
    type: 'button', class: 'icon-button', 'aria-label': label, title: label, disabled,
    dataset: { fkey: `gun-${delta < 0 ? 'up' : 'down'}-${entry.id}` },
    onclick: () => ctx.update((s) => {
      const at = s.guns.indexOf(s.guns.find((g) => g.id === entry.id));
      // Skip over entries of guns this version does not know.
      let to = at + delta;
      while (to >= 0 && to < s.guns.length && !GUNS[s.guns[to].id]) to += delta;
      if (to < 0 || to >= s.guns.length) return;
      const [moved] = s.guns.splice(at, 1);
      s.guns.splice(to, 0, moved);
    }),
  }, icon(delta < 0 ? 'up' : 'down', 16));
}
