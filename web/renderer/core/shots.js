// Shots: one piece of text with the way it is delivered.
//
//   text   what lands in the frontmost application
//   how    'paste' (clipboard + paste chord) or 'type' (synthetic typing)
//   after  'none', 'tab' or 'enter': the key pressed after the text
//   lead   milliseconds to wait before the keys, 0..400 (the shell caps it at 400)
//   label  optional short name shown instead of the text
//
// Fields this version does not know are kept as they are.

export const HOW = ['paste', 'type'];
export const AFTER = ['none', 'tab', 'enter'];
export const LEAD_MAX = 400;

export const HOW_NAMES = { paste: '붙여넣기', type: '타자' };
export const AFTER_NAMES = { none: '없음', tab: 'Tab', enter: 'Enter' };

let counter = 0;
export function newId(prefix) {
  counter = (counter + 1) % 1679616;
  const time = Date.now().toString(36).slice(-5);
  const random = Math.floor(Math.random() * 1679616).toString(36).padStart(4, '0');
  return `${prefix}${time}${counter.toString(36)}${random}`;
}

export function clampLead(value) {
  const n = Number(value);
  if (!Number.isFinite(n) || n <= 0) return 0;
  return Math.min(LEAD_MAX, Math.round(n));
}

// A shot from anything a stored or imported state may hold: a bare string is a shot with that
// text; an object keeps its unknown fields. Returns null when there is no text at all.
export function normalizeShot(raw, makeId = newId) {
  if (typeof raw === 'string') raw = { text: raw };
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return null;
  const text = typeof raw.text === 'string' ? raw.text : raw.text == null ? '' : String(raw.text);
  const shot = {
    ...raw,
    id: typeof raw.id === 'string' && raw.id ? raw.id : makeId('s'),
    text,
    how: HOW.includes(raw.how) ? raw.how : 'paste',
    after: AFTER.includes(raw.after) ? raw.after : 'none',
    lead: clampLead(raw.lead),
  };
  if (typeof shot.label !== 'string' || !shot.label.trim()) delete shot.label;
  return shot;
}

// The argument of the bridge's fire(): the follow-up key is null when there is none.
export function firePayload(shot) {
  return {
    text: shot.text,
    how: shot.how === 'type' ? 'type' : 'paste',
    after: shot.after === 'tab' || shot.after === 'enter' ? shot.after : null,
    lead: clampLead(shot.lead),
  };
}

// Text with line breaks or tabs is always pasted: typing cannot carry them.
export function canType(text) {
  return !/[\n\v\f\r\t\u0085\u2028\u2029]/.test(text);
}

// One line for lists and the display: line breaks shown as ⏎, runs of blanks folded.
export function preview(text, max = 60) {
  const line = String(text)
    .replace(/\r\n?|[\n\v\f\u0085\u2028\u2029]/g, ' ⏎ ')
    .replace(/\t/g, ' ⇥ ')
    .replace(/\s+/g, ' ')
    .trim();
  if (!line) return text ? '(공백)' : '(빈 탄)';
  const chars = Array.from(line);
  return chars.length > max ? chars.slice(0, max - 1).join('') + '…' : line;
}

export function shotTitle(shot, max) {
  return shot.label ? preview(shot.label, max) : preview(shot.text, max);
}

// Every whitespace-separated term must occur in the text or the label, ignoring case.
export function matchesQuery(shot, query) {
  const terms = String(query || '').toLowerCase().split(/\s+/).filter(Boolean);
  if (!terms.length) return true;
  const hay = `${shot.text}\n${shot.label || ''}`.toLowerCase();
  return terms.every((term) => hay.includes(term));
}
