// The landing marker: where a shot is about to land, a ring that closes in and a tag with the
// start of the text, gone after a moment. Many can show at once (the machine gun).

import { h } from './dom.js';
import { preview } from '../core/shots.js';

const LIFE_MS = 1500;

export function createMarkers(root, armory) {
  const layer = h('div', { class: 'markers', 'aria-hidden': 'true' });
  root.append(layer);
  let hidden = false;

  return {
    show(x, y, text) {
      if (hidden || !Number.isFinite(x) || !Number.isFinite(y)) return;
      const showText = armory.state.settings.hudPreview;
      const marker = h('div', { class: 'marker' },
        h('div', { class: 'marker-ring' }), h('div', { class: 'marker-dot' }),
        showText ? h('div', { class: 'marker-tag' }, preview(text, 28)) : null);
      marker.style.left = `${x}px`;
      marker.style.top = `${y}px`;
      // Keep the tag on screen near the right and bottom edges.
      if (x > window.innerWidth - 240) marker.classList.add('tag-left');
      if (y > window.innerHeight - 60) marker.classList.add('tag-up');
      layer.append(marker);
      setTimeout(() => marker.remove(), LIFE_MS);
    },
    setHidden(value) {
      hidden = Boolean(value);
      if (hidden) layer.replaceChildren();
    },
  };
}
