// A test page for typed shots racing the target application: Ctrl+Alt+2 types a text holding the
// chord's own key, Shift+B types five Hangul syllables not typed before (so that every shot puts
// new keysyms on the keymap). The Ctrl+Alt+2 shot ends with Return. Its log lines reach the shell's standard error as "[web] e2e ...".
const log = (text) => window.webkit.messageHandlers.gun.postMessage({ type: 'log', text });

// Virtual key codes (the shell's numbering) and modifiers; Command is Control on Linux.
const BINDINGS = [
  { id: 11, key: 19, meta: true, alt: true }, // Ctrl+Alt+2
  { id: 12, key: 11, shift: true }, // Shift+B
];

let fresh = 0;
const syllables = (count) => {
  let text = '';
  for (let i = 0; i < count; i += 1) {
    text += String.fromCodePoint(0xac00 + ((fresh * 37) % 11172));
    fresh += 1;
  }
  return text;
};

window.addEventListener('load', () => {
  const z = window.zindle;
  z.onSnipe((n) => {
    const text = n === 1 ? 'a123b' : syllables(5);
    log(`e2e fire ${n} ${text}`);
    z.fire({ text, how: 'type', after: n === 1 ? 'enter' : '' });
  });
  z.setHotkeys(BINDINGS, 'e2e', '');
  log('e2e hotkeys ready');
});
