// The preview page in a real Chromium (Debian's, headless) against the real
// server and module. Frames are checked against the files the render and
// transition commands write, decoded by ffmpeg.
//   RAYCURTAIN=path/to/raycurtain WORK=build/dir node --test preview.test.mjs
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync, spawn } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { chromium } from 'playwright-core';

const run = promisify(execFile);
const tool = process.env.RAYCURTAIN;
const work = process.env.WORK;
const browserPath = process.env.CHROMIUM || '/usr/bin/chromium';
assert.ok(tool && work, 'set RAYCURTAIN (the tool) and WORK (a folder for pictures and the screenshot)');
const dir = join(work, 'preview-browser');
const W = 1920, H = 1080;

// ---- fixtures: 1080p pictures, the servers, the browser ----------------------------

function ffmpeg(...args) {
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', ...args]);
}

// RGBA bytes of a PNG, as ffmpeg decodes it.
function decodePng(path) {
  return execFileSync('ffmpeg', ['-loglevel', 'error', '-i', path, '-f', 'rawvideo', '-pix_fmt', 'rgba', '-'],
    { maxBuffer: 64 << 20 });
}

async function startServer(...args) {
  const child = spawn(tool, ['preview', '--port', '0', ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '', err = '';
  child.stderr.on('data', (d) => { err += d; });
  const url = await new Promise((resolve, reject) => {
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/http:\/\/127\.0\.0\.1:\d+\//);
      if (m) resolve(m[0]);
    });
    child.on('exit', (code) => reject(new Error('preview ended (' + code + '): ' + err)));
  });
  return { child, url, stop: () => new Promise((resolve) => { child.on('exit', resolve); child.kill('SIGINT'); }) };
}

let browser, plain, withB;

before(async () => {
  rmSync(dir, { recursive: true, force: true });
  mkdirSync(dir, { recursive: true });
  ffmpeg('-f', 'lavfi', '-i', `testsrc2=size=${W}x${H}`, '-frames:v', '1', join(dir, 'a.png'));
  ffmpeg('-f', 'lavfi', '-i', `mandelbrot=size=${W}x${H}:maxiter=64`, '-frames:v', '1', join(dir, 'b.png'));
  plain = await startServer('-a', join(dir, 'a.png'));
  withB = await startServer('-a', join(dir, 'a.png'), '-b', join(dir, 'b.png'));
  browser = await chromium.launch({ executablePath: browserPath, headless: true });
});

after(async () => {
  await browser?.close();
  await plain?.stop();
  await withB?.stop();
});

async function open(server) {
  const context = await browser.newContext({ viewport: { width: 1500, height: 900 } });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.url.replace(/\/$/, '') });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(server.url);
  await page.waitForFunction(() => document.body.dataset.ready === 'yes');
  await settled(page);
  page.errors = errors;
  return page;
}

// Until the frame and the interface state on the page are those of its
// current setting.
async function settled(page) {
  await page.waitForFunction(() => {
    const p = window.preview;
    return p.lastFrame && p.lastFrame.query === p.query() && document.body.dataset.stateQuery === p.query();
  }, null, { timeout: 60000 });
}

const row = (page, name) => page.locator(`.param[data-name="${name}"]`);

async function setRange(page, name, value) {
  await row(page, name).locator('[data-role=range]').evaluate((e, v) => {
    e.value = String(v);
    e.dispatchEvent(new Event('input', { bubbles: true }));
  }, value);
}

async function setNumber(page, name, role, value) {
  const field = row(page, name).locator(`[data-role=${role}]`);
  await field.fill(String(value));
  await field.press('Enter');
  await field.dispatchEvent('change');
}

// The bytes the page drew, and the canvas's own pixels, both base64 (much
// faster out of the page than arrays).
async function pixels(page) {
  const [received, canvas, width, height] = await page.evaluate(() => {
    const b64 = (bytes) => {
      let s = '';
      for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
      return btoa(s);
    };
    const c = document.getElementById('frame');
    const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    return [b64(window.preview.lastFrame.bytes), b64(data), c.width, c.height];
  });
  return { received: Buffer.from(received, 'base64'), canvas: Buffer.from(canvas, 'base64'), width, height };
}

function firstDifference(a, b) {
  if (a.length !== b.length) return `lengths ${a.length} and ${b.length}`;
  for (let i = 0; i < a.length; i++) {
    if (a[i] !== b[i]) return `byte ${i} (pixel ${Math.floor(i / 4)}, channel ${i % 4}): ${a[i]} and ${b[i]}`;
  }
  return null;
}

// ---- the tests -------------------------------------------------------------------------

describe('raycurtain preview in Chromium', () => {
  test('the page lists exactly the parameters raycurtain info lists', async () => {
    const info = execFileSync(tool, ['info']).toString();
    const listed = [];
    for (const line of info.split('\n')) {
      const m = line.match(/^\s+\d+\s+(.+?)\s{2,}(slider|point|popup|angle|checkbox|colour), (.*?)\s+\(--([a-z0-9-]+)\)$/);
      if (m) listed.push({ name: m[1], kind: m[2], rest: m[3], option: m[4] });
    }
    assert.ok(listed.length >= 6, 'info lists the parameters: ' + info);
    const page = await open(plain);
    const shown = await page.$$eval('#params .param', (rows) => rows.map((r) => {
      const get = (role) => r.querySelector(`[data-role=${role}]`);
      const v = {
        name: r.dataset.name, kind: r.dataset.kind, option: r.dataset.option,
        label: r.querySelector('label.name').textContent,
      };
      if (get('range')) Object.assign(v, { sliderMin: get('range').min, sliderMax: get('range').max, validMin: get('number').min, validMax: get('number').max, value: get('number').value });
      if (r.dataset.kind === 'angle' || r.dataset.kind === 'point') Object.assign(v, { value: get('number')?.value, x: get('x')?.value, y: get('y')?.value });
      if (get('select')) Object.assign(v, { choices: [...get('select').options].map((o) => o.textContent), value: get('select').value });
      if (get('check')) v.value = get('check').checked ? 'on' : 'off';
      if (get('color')) v.value = r.querySelector('code').textContent;
      return v;
    }));
    assert.deepEqual(shown.map((s) => [s.name, s.label, s.kind, s.option]), listed.map((l) => [l.name, l.name, l.kind, l.option]));
    for (const [i, l] of listed.entries()) {
      const s = shown[i];
      if (l.kind === 'slider') {
        const m = l.rest.match(/^valid (\S+) to (\S+), slider (\S+) to (\S+), default (\S+)$/);
        assert.deepEqual([s.validMin, s.validMax, s.sliderMin, s.sliderMax, s.value], m.slice(1), l.name);
      } else if (l.kind === 'popup') {
        const m = l.rest.match(/^choices (.*), default (\d+)$/);
        const choices = m[1].split(' ').map((c) => c.replace(/^\d+=/, ''));
        assert.deepEqual(s.choices, choices, l.name);
        assert.equal(s.value, choices[Number(m[2]) - 1], l.name);
      } else if (l.kind === 'point') {
        const [px, py] = l.rest.match(/^default ([\d.]+)%?,([\d.]+)%? \(percent of the layer\)/).slice(1).map(Number);
        assert.deepEqual([Number(s.x), Number(s.y)], [px / 100 * W, py / 100 * H], l.name);
      } else {
        assert.equal(s.value, l.rest.replace(/^default /, ''), l.name);
      }
    }
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('moving Completion changes the picture, and the frame is bit for bit the render command\'s', async () => {
    const page = await open(plain);
    await setRange(page, 'Completion', 30);
    await settled(page);
    const at30 = await pixels(page);
    await setRange(page, 'Completion', 60);
    await settled(page);
    const at60 = await pixels(page);
    assert.notEqual(firstDifference(at30.received, at60.received), null, 'the picture changed');

    await setRange(page, 'Completion', 40);
    await row(page, 'Shape').locator('select').selectOption('Square');
    await setNumber(page, 'Direction', 'number', 30);
    await settled(page);
    const shown = await pixels(page);
    assert.equal(shown.width, W);
    const file = join(dir, 'render.png');
    await run(tool, ['render', '-q', '-i', join(dir, 'a.png'), '-o', file, '--completion', '40', '--shape', 'square', '--direction', '30']);
    const expected = decodePng(file);
    assert.equal(firstDifference(shown.received, expected), null, 'the bytes the page drew');
    // The canvas keeps premultiplied colour: opaque pixels come back as they
    // are, the others as the same PNG decoded by the browser gives them.
    let opaque = 0, partial = 0, opaqueDiff = null;
    for (let i = 0; i < expected.length; i += 4) {
      if (expected[i + 3] === 255) {
        opaque++;
        if (opaqueDiff === null && shown.canvas.compare(expected, i, i + 4, i, i + 4) !== 0) opaqueDiff = i;
      } else if (expected[i + 3] > 0) partial++;
    }
    assert.equal(opaqueDiff, null, 'opaque canvas pixels equal the render file');
    assert.ok(opaque > 50000 && partial > 50000, `opaque ${opaque}, partly transparent ${partial}`);
    const browserDecoded = Buffer.from(await page.evaluate(async (b64) => {
      const blob = new Blob([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], { type: 'image/png' });
      const bitmap = await createImageBitmap(blob, { colorSpaceConversion: 'none' });
      const c = new OffscreenCanvas(bitmap.width, bitmap.height);
      const ctx = c.getContext('2d');
      ctx.drawImage(bitmap, 0, 0);
      const d = ctx.getImageData(0, 0, c.width, c.height).data;
      let s = '';
      for (let i = 0; i < d.length; i += 0x8000) s += String.fromCharCode.apply(null, d.subarray(i, i + 0x8000));
      return btoa(s);
    }, readFileSync(file).toString('base64')), 'base64');
    assert.equal(firstDifference(shown.canvas, browserDecoded), null, 'canvas pixels against the render file in a canvas');

    // "Save PNG" downloads the same pixels.
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#save')]);
    const saved = join(dir, 'saved.png');
    await download.saveAs(saved);
    assert.equal(firstDifference(decodePng(saved), expected), null, 'the saved PNG');
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('turning "Color from Source" on disables Color, and off again enables it', async () => {
    const page = await open(plain);
    const picker = row(page, 'Color').locator('[data-role=color]');
    assert.equal(await picker.isDisabled(), false);
    await row(page, 'Color from Source').locator('[data-role=check]').check();
    await settled(page);
    assert.equal(await picker.isDisabled(), true);
    assert.match(await row(page, 'Color').getAttribute('class'), /disabled/);
    await row(page, 'Color from Source').locator('[data-role=check]').uncheck();
    await settled(page);
    assert.equal(await picker.isDisabled(), false);
    assert.doesNotMatch(await row(page, 'Color').getAttribute('class'), /disabled/);
    await page.context().close();
  });

  test('dragging on the picture moves Center, and the copied command reproduces the frame', async () => {
    const page = await open(withB);
    await page.locator('#scrubber').evaluate((e) => { e.value = '45'; e.dispatchEvent(new Event('input', { bubbles: true })); });
    const box = await page.locator('#frame').boundingBox();
    const at = (fx, fy) => [box.x + box.width * fx, box.y + box.height * fy];
    await page.mouse.move(...at(0.25, 0.3));
    await page.mouse.down();
    for (let k = 1; k <= 8; k++) await page.mouse.move(...at(0.25 + 0.45 * k / 8, 0.3 + 0.35 * k / 8));
    await page.mouse.up();
    await settled(page);
    const x = Number(await row(page, 'Center').locator('[data-role=x]').inputValue());
    const y = Number(await row(page, 'Center').locator('[data-role=y]').inputValue());
    assert.ok(Math.abs(x - 0.7 * W) <= 2 && Math.abs(y - 0.65 * H) <= 2, `Center is ${x},${y}`);
    const marker = await page.locator('#marker').boundingBox();
    assert.ok(Math.abs(marker.x + marker.width / 2 - at(0.7, 0.65)[0]) <= 2, 'the marker follows');

    await page.click('#copy');
    const command = await page.evaluate(() => navigator.clipboard.readText());
    assert.equal(command, await page.locator('#command').inputValue());
    assert.match(command, new RegExp(`^raycurtain transition .* --center ${x},${y}$`));
    const note = await page.locator('#command-note').textContent();
    const frameFile = note.match(/the one shown is (frame_\d+\.png)/)[1];
    const shown = await pixels(page);
    const runDir = join(dir, 'copied');
    mkdirSync(runDir, { recursive: true });
    // As a user pastes it into a shell.
    await run('bash', ['-c', command.replace(/^raycurtain /, '"$RAYCURTAIN" ') + ' -q'], { cwd: runDir, env: { ...process.env, RAYCURTAIN: tool } });
    const expected = decodePng(join(runDir, frameFile));
    assert.equal(firstDifference(shown.received, expected), null, 'the bytes the page drew');
    assert.equal(firstDifference(shown.canvas, expected), null, 'the opaque canvas');
    await page.context().close();
  });

  test('half resolution is the full frame downscaled, within the stated tolerance', async () => {
    const page = await open(withB);
    await setRange(page, 'Completion', 55);
    await settled(page);
    const full = await pixels(page);
    await page.locator('#host-downsample').selectOption('2');
    await settled(page);
    const half = await pixels(page);
    assert.deepEqual([half.width, half.height], [W / 2, H / 2]);
    // The full frame averaged over 2x2 boxes (opaque over B) against the half frame.
    let sum = 0, far = 0;
    const w2 = W / 2, h2 = H / 2;
    for (let y = 0; y < h2; y++) {
      for (let x = 0; x < w2; x++) {
        for (let c = 0; c < 3; c++) {
          const i = (n, m) => ((2 * y + m) * W + 2 * x + n) * 4 + c;
          const mean = (full.received[i(0, 0)] + full.received[i(1, 0)] + full.received[i(0, 1)] + full.received[i(1, 1)]) / 4;
          const d = Math.abs(mean - half.received[(y * w2 + x) * 4 + c]);
          sum += d;
          if (d > 32) far++;
        }
      }
    }
    const meanDiff = sum / (w2 * h2 * 3), farShare = far / (w2 * h2 * 3);
    console.log(`half against full downscaled: mean difference ${meanDiff.toFixed(2)} of 255, ${(farShare * 100).toFixed(2)} % of channels off by more than 32`);
    // Stated tolerance: on average under 1 of 255, and under 0.5 % of the
    // channels (where ray edges fall a pixel apart) off by more than 32.
    assert.ok(meanDiff < 1.0, 'mean difference ' + meanDiff);
    assert.ok(farShare < 0.005, 'share off by more than 32: ' + farShare);
    await page.context().close();
  });

  test('a bad value sent straight to the server gets a 400 with a message', async () => {
    // The command line's own words, as `raycurtain render` would print them.
    const cases = [
      ['completion=140', /^completion: 140 is outside the valid range 0 to 100$/],
      ['shape=hexagon', /^shape: unknown choice 'hexagon' \(choose doors, round, square\)$/],
      ['center=left', /^center: 'left' is not a point X,Y in layer pixels/],
      ['downsample=0', /^downsample: factors run from 1 to \d+$/],
      ['what=1', /^what: no such parameter or setting$/],
    ];
    const page = await open(plain);
    for (const [q, message] of cases) {
      const res = await page.request.get(plain.url + 'api/frame.rgba?' + q);
      assert.equal(res.status(), 400, q);
      assert.match((await res.text()).trim(), message, q);
    }
    // Through the page's own error line too.
    await setNumber(page, 'Center', 'x', 1e9);
    await page.waitForFunction(() => document.getElementById('status').classList.contains('error'));
    assert.match(await page.locator('#status').textContent(), /center: .* lies outside -32767 to 32767 pixels/);
    await page.context().close();
  });

  test('two tabs at once each keep their own setting', async () => {
    const one = await open(withB), two = await open(withB);
    for (let k = 0; k < 6; k++) {
      await setRange(one, 'Completion', 20 + k * 5);
      await setRange(two, 'Completion', 80 - k * 5);
      if (k === 2) await two.locator('.param[data-name="Shape"] select').selectOption('Doors');
    }
    await Promise.all([settled(one), settled(two)]);
    for (const page of [one, two]) {
      const shown = await pixels(page);
      const q = await page.evaluate(() => window.preview.query());
      const direct = Buffer.from(await (await page.request.get(withB.url + 'api/frame.rgba?' + q)).body());
      assert.equal(firstDifference(shown.received, direct), null, q);
    }
    await one.context().close();
    await two.context().close();
  });

  test('play runs Completion forward frame by frame', async () => {
    const page = await open(withB);
    await page.locator('#host-downsample').selectOption('4');
    await settled(page);
    await page.click('#play');
    const seen = [];
    for (let k = 0; k < 8; k++) {
      await page.waitForFunction((n) => window.preview.stats.framesShown > n, await page.evaluate(() => window.preview.stats.framesShown));
      seen.push(Number(await page.locator('#scrubber').inputValue()));
    }
    await page.click('#play');
    assert.ok(seen.every((v, i) => i === 0 || v > seen[i - 1]), 'Completion rises: ' + seen);
    assert.equal(await page.locator('#play').textContent(), 'Play');
    await page.context().close();
  });

  test('timing: slider change to new frame on screen at 1080p, and the screenshot', async () => {
    const page = await open(withB);
    for (const [label, factor] of [['full', '1'], ['half', '2']]) {
      await page.locator('#host-downsample').selectOption(factor);
      await settled(page);
      const latency = [], render = [], fetched = [], drawn = [];
      for (let k = 0; k < 15; k++) {
        await setRange(page, 'Completion', 20 + (k % 2 ? 40 : 0) + k);
        await settled(page);
        const s = await page.evaluate(() => window.preview.stats);
        latency.push(s.lastLatencyMs);
        render.push(s.lastRenderMs);
        fetched.push(s.lastFetchMs);
        drawn.push(s.lastDrawMs);
      }
      const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
      console.log(`1080p ${label} resolution: slider change to frame on screen median ${median(latency).toFixed(1)} ms ` +
        `(min ${Math.min(...latency).toFixed(1)}, max ${Math.max(...latency).toFixed(1)}, ${latency.length} changes); ` +
        `of which the request until all bytes arrived ${median(fetched).toFixed(1)} ms (the module's render ` +
        `${median(render).toFixed(1)} ms), putImageData ${median(drawn).toFixed(1)} ms, the rest waiting for the paint`);
    }
    await page.locator('#host-downsample').selectOption('1');
    await setRange(page, 'Completion', 42);
    await row(page, 'Shape').locator('select').selectOption('Round');
    await settled(page);
    const shot = join(work, 'preview-screenshot.png');
    await page.screenshot({ path: shot });
    console.log('screenshot: ' + shot);
    await page.context().close();
  });
});
