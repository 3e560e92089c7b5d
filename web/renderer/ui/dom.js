// A small element builder and the re-render helper that keeps focus, selection and scroll.

const PROPERTIES = new Set(['value', 'checked', 'selected', 'disabled', 'hidden', 'readOnly',
  'type', 'min', 'max', 'step', 'rows', 'placeholder', 'spellcheck', 'tabIndex', 'id', 'htmlFor',
  'name', 'title']);

// h('button', {class: 'x', onclick: fn, 'aria-label': '닫기'}, child, 'text', [more])
export function h(tag, props, ...children) {
  const el = tag === 'svg' || tag === 'path' || tag === 'circle' || tag === 'rect' || tag === 'line'
    ? document.createElementNS('http://www.w3.org/2000/svg', tag)
    : document.createElement(tag);
  append(el, children);
  for (const [key, value] of Object.entries(props || {})) {
    if (value === undefined || value === null || value === false && !PROPERTIES.has(key)) continue;
    if (key === 'class') el.setAttribute('class', Array.isArray(value) ? value.filter(Boolean).join(' ') : value);
    else if (key === 'text') el.textContent = value;
    else if (key === 'dataset') Object.assign(el.dataset, value);
    else if (key.startsWith('on') && typeof value === 'function') el.addEventListener(key.slice(2), value);
    else if (PROPERTIES.has(key) && !(el instanceof SVGElement)) el[key] = value;
    else el.setAttribute(key, value === true ? '' : String(value));
  }
  return el;
}

function append(el, children) {
  for (const child of children) {
    if (child === null || child === undefined || child === false) continue;
    if (Array.isArray(child)) append(el, child);
    else el.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
}

// Replaces the children of `container` with `build()`'s result. The focused element, its text
// selection and the scroll positions of marked elements come back on the new elements with the
// same data-fkey / data-skey.
export function rerender(container, build) {
  const active = document.activeElement;
  const focusKey = active && container.contains(active) ? active.dataset.fkey : undefined;
  let selection = null;
  if (focusKey && typeof active.selectionStart === 'number') {
    try {
      selection = [active.selectionStart, active.selectionEnd, active.selectionDirection];
    } catch { /* inputs without selection */ }
  }
  const scrolls = new Map();
  for (const el of container.querySelectorAll('[data-skey]')) scrolls.set(el.dataset.skey, el.scrollTop);
  container.replaceChildren(...[build()].flat());
  for (const el of container.querySelectorAll('[data-skey]')) {
    if (scrolls.has(el.dataset.skey)) el.scrollTop = scrolls.get(el.dataset.skey);
  }
  if (focusKey) {
    const again = container.querySelector(`[data-fkey="${CSS.escape(focusKey)}"]`);
    if (again) {
      again.focus({ preventScroll: true });
      if (selection) {
        try {
          again.setSelectionRange(...selection);
        } catch { /* not a text field any more */ }
      }
    }
  }
}

export function isTextEntry(el) {
  if (!el || el.nodeType !== 1) return false;
  if (el.dataset.grab === 'true' || el.isContentEditable) return true;
  if (el.tagName === 'TEXTAREA') return !el.readOnly || el.dataset.grab === 'true';
  if (el.tagName !== 'INPUT') return false;
  return ['text', 'search', 'number', 'email', 'url', 'tel', 'password', ''].includes(el.type);
}
