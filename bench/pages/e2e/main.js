// The page of the end-to-end benchmark (bench/e2e_bench.py). It logs through console.error, so
// every line reaches the shell's standard error as "[web] bench ...". Times are wall-clock
// milliseconds with fractions (performance.timeOrigin + performance.now()), comparable with the
// clock of the benchmark script.
const now = () => performance.timeOrigin + performance.now();
console.error(`bench boot ${now().toFixed(3)}`);

// F5 (virtual key 96) is the snipe slot 1: it runs the job the script left in job.json.
// F6 (virtual key 97) is "next gun": the hook only records when it ran.
const BINDINGS = [
  { id: 11, key: 96 },
  { id: 1, key: 97 },
];

async function runJob(n) {
  const job = await fetch(`job.json?${n}`, { cache: 'no-store' }).then((r) => r.json());
  if (job.kind === 'fire') {
    const at = now();
    window.zindle.fire(job.shot);
    console.error(`bench fire ${job.tag} ${at.toFixed(3)}`);
  } else if (job.kind === 'burst') {
    // `count` small shots, queued all at once on the shell's fire queue.
    const at = now();
    for (let i = 0; i < job.count; i += 1) {
      window.zindle.fire({ text: job.texts[i % job.texts.length], how: job.how, lead: 0 });
    }
    console.error(`bench burst ${job.tag} ${at.toFixed(3)} ${(now() - at).toFixed(3)}`);
  }
}

let jobs = 0;
window.zindle.onNextGun(() => console.error(`bench hook ${now().toFixed(3)}`));
window.zindle.onSnipe((slot) => {
  if (slot !== 1) return;
  jobs += 1;
  runJob(jobs).catch((e) => console.error(`bench job failed ${e}`));
});
window.zindle.setHotkeys(BINDINGS, 'bench', '');
console.error('bench hotkeys ready');
