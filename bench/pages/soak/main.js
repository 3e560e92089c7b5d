// The page of the soak run (bench/soak.py). Its lines go out through console.error and so reach
// the shell's standard error as "[web] soak ..."; times are wall-clock milliseconds
// (performance.timeOrigin + performance.now()), comparable with the script's clock.
//
// F5 (trigger) and F9 (snipe slot 1) fire the shot the script left in job.json; F6 and F7 are
// "next gun" and "next magazine"; F8 toggles the panel (the shell's own id 3); Shift+F8 (snipe
// slot 2) closes the panel from the page.
const now = () => performance.timeOrigin + performance.now();
const log = (text) => console.error(`soak ${text}`);
log(`boot ${now().toFixed(3)}`);

const BINDINGS = [
  { id: 0, key: 96 }, // F5
  { id: 11, key: 101 }, // F9
  { id: 1, key: 97 }, // F6
  { id: 2, key: 98 }, // F7
  { id: 3, key: 100 }, // F8
  { id: 12, key: 100, shift: true }, // Shift+F8
];

const z = window.zindle;
const count = { gun: 0, magazine: 0, shots: 0, copies: 0 };
let hud;
let panel;

function flash(text) {
  hud.textContent = text;
  hud.classList.add('flash');
  requestAnimationFrame(() => requestAnimationFrame(() => hud.classList.remove('flash')));
}

async function fireJob(how) {
  const at = now();
  const job = await fetch(`job.json?${at}`, { cache: 'no-store' }).then((r) => r.json());
  count.shots += 1;
  const fired = now();
  z.fire(job.shot);
  log(`fire ${job.seq} ${how} ${at.toFixed(3)} ${fired.toFixed(3)}`);
}

function marker(x, y) {
  const ring = document.createElement('div');
  ring.className = 'marker';
  ring.style.left = `${x}px`;
  ring.style.top = `${y}px`;
  ring.addEventListener('animationend', () => ring.remove());
  document.body.appendChild(ring);
}

function hook(name) {
  const at = now();
  count[name] += 1;
  flash(`${name} ${count[name]}`);
  z.saveState(count);
  log(`hook ${name} ${at.toFixed(3)}`);
}

function start() {
  hud = document.getElementById('hud');
  panel = document.getElementById('panel');
  z.onTrigger(() => fireJob('trigger').catch((e) => log(`job failed ${e}`)));
  z.onSnipe((n) => {
    if (n === 1) fireJob('snipe').catch((e) => log(`job failed ${e}`));
    else if (n === 2) {
      log(`close ${now().toFixed(3)}`);
      z.closePanel();
    }
  });
  z.onNextGun(() => hook('gun'));
  z.onNextMagazine(() => hook('magazine'));
  z.onShotAt((x, y) => marker(Number(x), Number(y)));
  z.onPanel((open) => {
    const at = now();
    panel.classList.toggle('open', Boolean(open));
    if (open) {
      const items = [];
      for (let i = 0; i < 12; i += 1) items.push(`<li>탄창 ${i + 1} · magazine ${count.magazine}</li>`);
      panel.innerHTML = `<b>panel</b><ul>${items.join('')}</ul>`;
      const r = panel.getBoundingClientRect();
      z.setPanelRect({ x: r.left, y: r.top, w: r.width, h: r.height });
    }
    log(`panel ${Boolean(open)} ${at.toFixed(3)}`);
  });
  z.onCopied((text) => {
    count.copies += 1;
    flash(`copied ${count.copies}`);
    log(`copied ${JSON.stringify(text)}`);
  });
  z.onCopiedOther(() => log('copied-other'));
  z.setHotkeys(BINDINGS, 'soak', 'F8');
  log('ready');
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
else start();
