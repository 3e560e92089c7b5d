// Line icons drawn inline (no image files are served with their own type).
import { h } from './dom.js';

const PATHS = {
  crosshair: ['M12 2v4', 'M12 18v4', 'M2 12h4', 'M18 12h4', 'C12 12 7', 'C12 12 1.5'],
  close: ['M6 6l12 12', 'M18 6L6 18'],
  up: ['M6 15l6-6 6 6'],
  down: ['M6 9l6 6 6-6'],
  copy: ['R9 9 11 11 2', 'M5 15V5a2 2 0 0 1 2-2h8'],
  trash: ['M4 7h16', 'M10 11v6', 'M14 11v6', 'M6 7l1 13h10l1-13', 'M9 7V4h6v3'],
  plus: ['M12 5v14', 'M5 12h14'],
  search: ['C11 11 6.5', 'M16 16l4.5 4.5'],
  clipboard: ['R6 4 12 17 2', 'M9 4V3h6v1', 'M9 10h6', 'M9 14h4'],
  stack: ['R4 7 16 13 2', 'M7 4h10', 'M8 11h8', 'M8 15h5'],
  load: ['M12 4v11', 'M7 10l5 5 5-5', 'M5 20h14'],
  keyboard: ['R2 6 20 12 2', 'M6 10h.01', 'M10 10h.01', 'M14 10h.01', 'M18 10h.01', 'M7 14h10'],
  warn: ['M12 3l10 18H2z', 'M12 10v5', 'M12 18h.01'],
  undo: ['M9 14L4 9l5-5', 'M4 9h11a5 5 0 0 1 0 10h-3'],
  grip: ['M9 6h.01', 'M15 6h.01', 'M9 12h.01', 'M15 12h.01', 'M9 18h.01', 'M15 18h.01'],
};

export function icon(name, size = 16) {
  const parts = (PATHS[name] || []).map((d) => {
    if (d.startsWith('C')) {
      const [cx, cy, r] = d.slice(1).trim().split(/\s+/);
      return h('circle', { cx, cy, r });
    }
    if (d.startsWith('R')) {
      const [x, y, width, height, rx] = d.slice(1).trim().split(/\s+/);
      return h('rect', { x, y, width, height, rx });
    }
    return h('path', { d });
  });
  return h('svg', {
    class: 'icon', viewBox: '0 0 24 24', width: size, height: size, fill: 'none',
    stroke: 'currentColor', 'stroke-width': 2, 'stroke-linecap': 'round', 'stroke-linejoin': 'round',
    'aria-hidden': 'true', focusable: 'false',
  }, parts);
}
