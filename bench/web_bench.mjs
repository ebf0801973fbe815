// The page's speed in Chromium beside the native render of the same code,
// alternated in one run: for each size, shape and thread mode, rounds of
// "page renders K frames" then "zt_web_peer renders K frames", the first
// frame of each side dropped (a new instance's), the median of each side
// per round, and the median ratio page / native with its interquartile
// range over the rounds. Frames per second are the page's.
//
//   node bench/web_bench.mjs PAGE-DIR ZT_WEB_PEER [ROUNDS]
// (playwright-core from tests/web: run `npm ci` there first.)
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium } from '../tests/web/node_modules/playwright-core/index.mjs';
import { serve } from '../tests/web/static_server.mjs';

const [pageDir, peer, roundsText] = process.argv.slice(2);
if (!pageDir || !peer) {
  console.error('usage: node bench/web_bench.mjs PAGE-DIR ZT_WEB_PEER [ROUNDS]');
  process.exit(2);
}
const rounds = Number(roundsText || 5);
const frames = 6;
const pool = 8;
const work = mkdtempSync(join(tmpdir(), 'zt-web-bench-'));

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); const m = s.length >> 1; return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2; };
const quartiles = (xs) => { const s = [...xs].sort((a, b) => a - b); const at = (q) => s[Math.min(s.length - 1, Math.round(q * (s.length - 1)))]; return [at(0.25), at(0.75)]; };

const sizes = [[1920, 1080], [960, 540]];
const shapes = [['Round', 2, 1], ['Square', 3, 1], ['Doors high', 1, 1]];
const pictures = {};
for (const [w, h] of sizes) {
  const png = join(work, `p${w}.png`), raw = join(work, `p${w}.rgba`);
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', `testsrc2=size=${w}x${h}`, '-frames:v', '1', png]);
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-i', png, '-f', 'rawvideo', '-pix_fmt', 'rgba', raw]);
  pictures[w] = { png, raw };
}

const servers = { single: await serve(resolve(pageDir), { isolated: false }), multi: await serve(resolve(pageDir), { isolated: true }) };
const browser = await chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true });
const tabs = {};
for (const mode of Object.keys(servers)) {
  const tab = await (await browser.newContext()).newPage();
  await tab.goto(servers[mode].url);
  await tab.waitForSelector('body[data-ready=true]', { timeout: 20000 });
  tabs[mode] = tab;
}

console.log(`web bench: ${rounds} rounds of ${frames} frames a side (first dropped), page / native alternated`);
console.log('size       shape        threads  page ms  native ms  page fps  page/native  IQR');
for (const [w, h] of sizes) {
  for (const mode of ['single', 'multi']) {
    const tab = tabs[mode];
    await tab.setInputFiles('#pick-a', pictures[w].png);
    await tab.waitForFunction((width) => window.raycurtain.state.a && window.raycurtain.state.a.width === width, w);
    const threads = mode === 'single' ? 1 : pool;
    for (const [label, shape, quality] of shapes) {
      const ratios = [], pageMs = [], nativeMs = [];
      for (let r = 0; r < rounds; r++) {
        const page = await tab.evaluate((req) => window.raycurtain.bench(req).then((m) => m.ms),
          { values: { Completion: 50, Shape: shape, Direction: 30 }, quality, frames });
        const native = JSON.parse(execFileSync(peer, [pictures[w].raw, String(w), String(h), String(shape),
          String(quality), String(threads), String(frames)]).toString());
        const p = median(page.slice(1)), n = median(native.slice(1));
        pageMs.push(p); nativeMs.push(n); ratios.push(p / n);
      }
      const [q1, q3] = quartiles(ratios);
      const p = median(pageMs);
      console.log(`${`${w}x${h}`.padEnd(10)} ${label.padEnd(12)} ${String(threads).padStart(7)}  ${p.toFixed(1).padStart(7)}` +
        `  ${median(nativeMs).toFixed(1).padStart(9)}  ${(1000 / p).toFixed(1).padStart(8)}  ${median(ratios).toFixed(2).padStart(11)}` +
        `  ${q1.toFixed(2)}-${q3.toFixed(2)}`);
    }
  }
}
await browser.close();
for (const server of Object.values(servers)) await server.close();
rmSync(work, { recursive: true, force: true });
