// A test page for pasting into applications of every kind: each function key fires one pasted
// shot from shots.json (written by the test), F8 lets a paste through, and the chords that
// applications paste with are bound too, so that a shot's own chord must pass the key tap. Its
// log lines reach the shell's standard error as "[web] e2e ...".
const log = (text) => window.webkit.messageHandlers.gun.postMessage({ type: 'log', text });

// Virtual key codes (the shell's numbering) and modifiers; Command is Control on Linux.
const BINDINGS = [
  { id: 11, key: 96 }, // F5: shot 1
  { id: 12, key: 97 }, // F6: shot 2
  { id: 13, key: 98 }, // F7: shot 3
  { id: 14, key: 100 }, // F8: pass
  { id: 15, key: 9, meta: true }, // Ctrl+V
  { id: 16, key: 9, meta: true, shift: true }, // Ctrl+Shift+V
  { id: 17, key: 114, shift: true }, // Shift+Insert
];

window.addEventListener('load', async () => {
  const shots = await fetch('shots.json').then((r) => r.json());
  const z = window.zindle;
  z.onSnipe((n) => {
    if (n === 4) {
      log('e2e pass');
      z.pass();
      return;
    }
    const shot = shots[String(n)];
    if (!shot) {
      log(`e2e taken ${n}`);
      return;
    }
    log(`e2e fire ${n}`);
    z.fire(shot);
  });
  z.setHotkeys(BINDINGS, 'e2e', '');
  log('e2e hotkeys ready');
});
