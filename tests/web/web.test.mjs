// The WebAssembly page in a real Chromium (Debian's, headless), served as a
// static folder with and without cross-origin isolation. Every frame the
// page renders is compared with what the native command line writes for the
// same picture and setting, decoded by ffmpeg: the same bits.
//   RAYCURTAIN=path/to/raycurtain PAGE=build/web/web/page WORK=dir node --test web.test.mjs
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { chromium } from 'playwright-core';
import { serve } from './static_server.mjs';

const tool = process.env.RAYCURTAIN;
const page = process.env.PAGE && resolve(process.env.PAGE);
const work = process.env.WORK;
const browserPath = process.env.CHROMIUM || '/usr/bin/chromium';
assert.ok(tool && page && work, 'set RAYCURTAIN (the tool), PAGE (the built page) and WORK (a scratch folder)');
const dir = join(work, 'web-browser');
const W = 320, H = 180;

function ffmpeg(...args) {
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', ...args]);
}
function decode(path, bits) {
  return execFileSync('ffmpeg', ['-loglevel', 'error', '-i', path, '-f', 'rawvideo', '-pix_fmt',
    bits === 16 ? 'rgba64le' : 'rgba', '-'], { maxBuffer: 256 << 20 });
}
function raycurtain(...args) {
  execFileSync(tool, ['-y', ...args], { stdio: ['ignore', 'ignore', 'pipe'] });
}

// One row per compared case: the page's request, and the command line's
// options for the same frame. Over B, the transition's middle frame of five
// is Completion 50 exactly (linear easing).
const CASES = [
  { name: 'Round forward 8-bit', a: 'a.png', values: { Completion: 40 }, cli: ['--completion', '40'] },
  { name: 'Square turned, reversed', a: 'a.png', values: { Completion: 55, Shape: 3, Direction: 30, 'Reverse Transition': 1 },
    cli: ['--completion', '55', '--shape', 'square', '--direction', '30', '--reverse-transition'] },
  { name: 'Doors at -75 degrees, colour from source', a: 'a.png',
    values: { Completion: 35, Shape: 1, Direction: -75, 'Color from Source': 1, Intensity: 250 },
    cli: ['--completion', '35', '--shape', 'doors', '--direction', '-75', '--color-from-source', '--intensity', '250'] },
  { name: 'Round with alpha, off-centre', a: 'alpha.png', values: { Completion: 30, Center: [80, 45] },
    cli: ['--completion', '30', '--center', '80,45'] },
  { name: 'Doors draft quality', a: 'a.png', quality: 0, values: { Completion: 60, Shape: 1, Direction: 10 },
    cli: ['--completion', '60', '--shape', 'doors', '--direction', '10', '--quality', 'draft'] },
  { name: 'Square 16-bit from a 16-bit picture with alpha', a: 'a16.png', workBits: 16,
    values: { Completion: 45, Shape: 3, Color: [255, 64, 0] },
    cli: ['--completion', '45', '--shape', 'square', '--color', '255,64,0'] },
  { name: 'Round 16-bit from an 8-bit picture, reversed', a: 'alpha.png', workBits: 16,
    values: { Completion: 70, 'Reverse Transition': 1 }, cli: ['--completion', '70', '--reverse-transition', '--depth', '16'] },
  { name: 'Doors over B', a: 'alpha.png', b: 'b.png', values: { Completion: 50, Shape: 1, Direction: 20 },
    cli: ['--shape', 'doors', '--direction', '20'] },
  // The page box-averages the layer as hosts make proxies; a picture made of
  // 2x2 blocks averages to the half-size picture exactly, which the command
  // line takes as the downsampled layer.
  { name: 'Square at half resolution, off-centre', a: 'a2x.png', cliInput: 'a160.png', downsample: 2,
    values: { Completion: 50, Shape: 3, Direction: 15, Center: [100, 60] },
    cli: ['--completion', '50', '--shape', 'square', '--direction', '15', '--center', '100,60', '--downsample', '2'] },
];

function expected(c, index) {
  const out = join(dir, `expect-${index}.png`);
  if (c.b) {
    raycurtain('transition', '-a', join(dir, c.a), '-b', join(dir, c.b), '-o', join(dir, `seq-${index}-%d.png`),
      '--frames', '5', ...c.cli);
    return decode(join(dir, `seq-${index}-2.png`), c.workBits || 8);
  }
  raycurtain('render', '-i', join(dir, c.cliInput || c.a), '-o', out, ...c.cli);
  return decode(out, c.workBits || 8);
}

let browser;
const servers = {};

before(async () => {
  rmSync(dir, { recursive: true, force: true });
  mkdirSync(dir, { recursive: true });
  ffmpeg('-f', 'lavfi', '-i', `testsrc2=size=${W}x${H}`, '-frames:v', '1', join(dir, 'a.png'));
  ffmpeg('-f', 'lavfi', '-i', `mandelbrot=size=${W}x${H}:maxiter=32`, '-frames:v', '1', join(dir, 'b.png'));
  ffmpeg('-f', 'lavfi', '-i', `testsrc2=size=${W / 2}x${H / 2}`, '-frames:v', '1', join(dir, 'a160.png'));
  ffmpeg('-i', join(dir, 'a160.png'), '-vf', `scale=${W}:${H}:flags=neighbor`, join(dir, 'a2x.png'));
  // Alpha across the picture, and a 16-bit picture with alpha: the canvas
  // would change both, so they show that the page decodes them itself.
  ffmpeg('-f', 'lavfi', '-i', `testsrc2=size=${W}x${H},format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='255*X/W'`,
    '-frames:v', '1', '-pix_fmt', 'rgba', join(dir, 'alpha.png'));
  ffmpeg('-f', 'lavfi', '-i', `testsrc2=size=${W}x${H},format=rgba64le,geq=r='r(X,Y)*257+X':g='g(X,Y)*257':b='b(X,Y)*257+Y':a='65535*Y/H'`,
    '-frames:v', '1', '-pix_fmt', 'rgba64be', join(dir, 'a16.png'));
  servers.plain = await serve(page, { isolated: false });
  servers.isolated = await serve(page, { isolated: true });
  browser = await chromium.launch({ executablePath: browserPath, headless: true });
});

after(async () => {
  if (browser) await browser.close();
  for (const server of Object.values(servers)) await server.close();
});

async function open(server, viewport = { width: 1280, height: 800 }) {
  const context = await browser.newContext({ viewport, acceptDownloads: true });
  const tab = await context.newPage();
  const problems = [];
  tab.on('pageerror', (error) => problems.push(error.message));
  await tab.goto(server.url);
  await tab.waitForSelector('body[data-ready=true]', { timeout: 20000 });
  return { tab, context, problems };
}

async function load(tab, slot, file) {
  await tab.setInputFiles(slot === 'a' ? '#pick-a' : '#pick-b', join(dir, file));
  await tab.waitForFunction(([s, f]) => window.raycurtain.state[s] && window.raycurtain.state[s].name === f, [slot, file]);
}

// The page's frame of a request, as bytes (base64 across: fast and exact).
async function frameOf(tab, request) {
  const base64 = await tab.evaluate(async (req) => {
    const frame = await window.raycurtain.render(req);
    const bytes = new Uint8Array(frame.pixels.buffer, frame.pixels.byteOffset, frame.pixels.byteLength);
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(text);
  }, request);
  return Buffer.from(base64, 'base64');
}

for (const mode of ['plain', 'isolated']) {
  describe(`the page served ${mode === 'plain' ? 'without' : 'with'} cross-origin isolation`, () => {
    let tab, context, problems;
    before(async () => ({ tab, context, problems } = await open(servers[mode])));
    after(async () => context && context.close());

    test('uses threads exactly when the page is isolated', async () => {
      const text = await tab.textContent('#mode');
      if (mode === 'isolated') assert.match(text, /on \d+ threads/);
      else assert.match(text, /one thread/);
    });

    test('every compared frame equals the command line\'s, bit for bit', async () => {
      let current = { a: null, b: null };
      for (const [index, c] of CASES.entries()) {
        if (current.a !== c.a) { await load(tab, 'a', c.a); current.a = c.a; }
        if (c.b && current.b !== c.b) { await load(tab, 'b', c.b); current.b = c.b; }
        // Every request carries the whole setting: reset what a case leaves out.
        const values = { Completion: 0, Shape: 2, Direction: 0, Intensity: 100, 'Color from Source': 0,
          Color: [255, 255, 255], 'Reverse Transition': 0, Center: [W / 2, H / 2], ...c.values };
        const got = await frameOf(tab, { values, workBits: c.workBits || 8, quality: c.quality ?? 1,
          downsample: c.downsample || 1, overB: !!c.b });
        const want = expected(c, index);
        assert.equal(got.length, want.length, `${c.name}: frame size`);
        const first = got.findIndex((v, i) => v !== want[i]);
        assert.equal(first, -1, `${c.name}: first differing byte at ${first}`);
      }
      assert.deepEqual(problems, []);
    });
  });
}

describe('the page as a user drives it', () => {
  let tab, context;
  before(async () => ({ tab, context } = await open(servers.plain)));
  after(async () => context && context.close());

  test('controls come from the registration, with labels, tooltips and the reason a control is off', async () => {
    await load(tab, 'a', 'alpha.png');
    for (const name of ['Completion', 'Center', 'Intensity', 'Shape', 'Direction', 'Color from Source', 'Color',
      'Reverse Transition']) {
      const label = tab.locator('label', { hasText: new RegExp(`^${name}$`) });
      assert.equal(await label.count(), 1, `a label for ${name}`);
      const title = await label.getAttribute('title');
      assert.ok(title && title.length > 20, `${name} has a description`);
      // A click on the label focuses its control.
      const forId = await label.getAttribute('for');
      assert.ok(await tab.locator('#' + forId).count(), `${name}'s label points at a control`);
    }
    // Round ignores Direction: the module disables it, the page says why.
    await tab.waitForFunction(() => document.querySelector('#p-direction').disabled);
    assert.match(await tab.textContent('#p-direction-why'), /Round ignores Direction/);
    await tab.selectOption('#p-shape', '3');
    await tab.waitForFunction(() => !document.querySelector('#p-direction').disabled);
    const snapshot = await tab.accessibility.snapshot();
    const names = JSON.stringify(snapshot);
    assert.match(names, /"name":"Completion"/);
    assert.match(names, /"name":"Direction"/);
  });

  test('Save PNG writes the frame shown, equal to the command line\'s file', async () => {
    await tab.selectOption('#p-shape', '1');
    await tab.fill('#p-completion-value', '65');
    await tab.dispatchEvent('#p-completion-value', 'change');
    await tab.waitForFunction(() => !window.raycurtain.state.busy && window.raycurtain.state.frame);
    const [download] = await Promise.all([tab.waitForEvent('download'), tab.click('#save')]);
    const saved = join(dir, 'saved.png');
    await download.saveAs(saved);
    raycurtain('render', '-i', join(dir, 'alpha.png'), '-o', join(dir, 'saved-expect.png'), '--completion', '65',
      '--shape', 'doors');
    assert.ok(decode(saved, 8).equals(decode(join(dir, 'saved-expect.png'), 8)), 'the saved PNG has the frame\'s pixels');
    // No colour chunk: every reader takes the values as they are.
    const bytes = readFileSync(saved);
    for (const chunk of ['gAMA', 'iCCP', 'sRGB', 'cHRM']) assert.equal(bytes.indexOf(chunk), -1, `no ${chunk} chunk`);
  });

  test('a picture the page cannot read gets one line, and the page goes on', async () => {
    const bad = join(dir, 'cut.png');
    writeFileSync(bad, readFileSync(join(dir, 'a.png')).subarray(0, 100));
    await tab.setInputFiles('#pick-a', bad);
    await tab.waitForFunction(() => document.querySelector('#error').textContent.length > 0);
    assert.match(await tab.textContent('#error'), /^cut\.png: /);
    await load(tab, 'a', 'a.png');
  });

  for (const [name, viewport] of [['phone', { width: 390, height: 844 }], ['desktop', { width: 1920, height: 1080 }]]) {
    test(`lays out on a ${name} screen (${viewport.width}x${viewport.height})`, async () => {
      const sized = await open(servers.plain, viewport);
      await load(sized.tab, 'a', 'a.png');
      await load(sized.tab, 'b', 'b.png');
      await sized.tab.fill('#p-completion-value', '45');
      await sized.tab.dispatchEvent('#p-completion-value', 'change');
      await sized.tab.waitForFunction(() => !window.raycurtain.state.busy && window.raycurtain.state.frame);
      const box = await sized.tab.locator('#frame').boundingBox();
      assert.ok(box.width >= viewport.width * 0.5, `the picture is ${box.width} pixels wide`);
      await sized.tab.screenshot({ path: join(work, `web-${name}.png`), fullPage: true });
      await sized.context.close();
    });
  }
});
