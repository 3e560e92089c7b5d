// Start-up: read the key table and the saved state, wire the shell's hooks to the logic, and put
// the display, the landing markers and the armory panel on the page.

import { Armory } from './core/armory.js';
import { KeyboardGrab } from './core/grab.js';
import { createKeyTable } from './core/keys.js';
import { loadState } from './core/state.js';
import { createHud } from './ui/hud.js';
import { createMarkers } from './ui/marker.js';
import { createPanel } from './ui/panel.js';

async function readKeyTable() {
  try {
    const response = await fetch(new URL('./keytable.json', import.meta.url));
    if (!response.ok) throw new Error(`HTTP ${response.status}`);
    return await response.json();
  } catch (e) {
    console.error(`keytable.json을 읽지 못했어요: ${e && e.message}`);
    return [];
  }
}

async function start() {
  const api = window.zindle;
  if (!api) {
    console.error('window.zindle이 없어 시작하지 않아요.');
    return;
  }
  const platform = api.platform === 'mac' ? 'mac' : 'linux';
  document.documentElement.dataset.platform = platform;

  const [rows, saved] = await Promise.all([readKeyTable(), api.getState().catch(() => null)]);
  const { state, fresh, migratedFrom } = loadState(saved);
  const armory = new Armory({ api, state, table: createKeyTable(rows), platform });
  const grab = new KeyboardGrab({ api });

  const root = document.getElementById('stage');
  const hud = createHud(root, armory);
  const markers = createMarkers(root, armory);
  const panel = createPanel(root, { armory, api, grab });

  api.onTrigger(() => armory.trigger());
  api.onSnipe((n) => armory.snipe(Number(n)));
  api.onNextGun(() => armory.nextGun());
  api.onNextMagazine(() => armory.nextMagazine());
  api.onCopied((text) => armory.copied(typeof text === 'string' ? text : String(text ?? '')));
  api.onCopiedOther(() => armory.copiedOther());
  api.onPanel((open) => panel.setOpen(Boolean(open)));
  api.onHidden((hidden) => {
    hud.setHidden(hidden);
    markers.setHidden(hidden);
  });
  api.onShotAt((x, y, text) => {
    armory.shotLanding(String(text ?? ''));
    markers.show(Number(x), Number(y), String(text ?? ''));
  });
  // Shells before these hooks never call them.
  if (api.onShotFailed) api.onShotFailed((text, how) => armory.shotFailed(String(text ?? ''), String(how)));
  if (api.onHotkeysUnavailable) api.onHotkeysUnavailable((list) => armory.setUnavailable(list));
  api.onTrusted((trusted) => armory.setTrusted(trusted));

  armory.start({ saveNow: fresh || migratedFrom !== null });
  window.addEventListener('pagehide', () => armory.flush());
  document.documentElement.dataset.ready = 'true';
}

start().catch((e) => console.error(`시작하지 못했어요: ${(e && e.stack) || e}`));
