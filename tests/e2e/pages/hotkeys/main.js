// A test page for the hotkey and firing checks: it binds a few chords and answers each with a
// log line and, for the snipe slots, a shot from shots.json. Its log lines reach the shell's
// standard error as "[web] e2e ...".
const log = (text) => window.webkit.messageHandlers.gun.postMessage({ type: 'log', text });

// How long the page holds the keyboard after slot 9 asks for it.
const PAUSE_MS = 6000;
// How long a page loaded again (its state counts an earlier load) waits before binding its keys,
// so that a test sees the keys free in between.
const REBIND_MS = 4000;

// Virtual key codes (the shell's numbering) and modifiers; Command is Control on Linux.
const BINDINGS = [
  { id: 0, key: 9, meta: true }, // Ctrl+V: the paste chord itself
  { id: 1, key: 0, shift: true }, // Shift+A
  { id: 11, key: 6, shift: true }, // Shift+Z: shot 1
  { id: 12, key: 7, shift: true }, // Shift+X: shot 2
  { id: 13, key: 8, shift: true }, // Shift+C: shot 3
  { id: 14, key: 11, shift: true }, // Shift+B: shot 4
  { id: 15, key: 46, shift: true }, // Shift+M: shot 5
  { id: 16, key: 16, shift: true }, // Shift+Y: shot 6, a long typed one
  { id: 19, key: 45, shift: true }, // Shift+N: hold the keyboard for a while
];

window.addEventListener('load', async () => {
  const shots = await fetch('shots.json').then((r) => r.json());
  const z = window.zindle;
  z.onTrigger(() => log('e2e trigger'));
  z.onNextGun(() => log('e2e next gun'));
  z.onSnipe((n) => {
    if (n === 9) {
      z.grabKeyboard();
      log('e2e grabbed');
      setTimeout(() => {
        z.releaseKeyboard();
        log('e2e released');
      }, PAUSE_MS);
      return;
    }
    const shot = shots[String(n)];
    if (!shot) return;
    log(`e2e fire ${n}`);
    z.fire(shot);
  });
  z.onShotAt((x, y, text) => log(`e2e shot at ${x} ${y} ${[...text].length}`));
  const state = await z.getState();
  const loads = ((state && state.loads) || 0) + 1;
  z.saveState({ loads });
  if (loads > 1) {
    log(`e2e loaded again ${loads}`);
    await new Promise((resolve) => setTimeout(resolve, REBIND_MS));
  }
  z.setHotkeys(BINDINGS, 'e2e', '');
  log('e2e hotkeys ready');
});
