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

// The printed address carries the token: url is the server's root, page
// the address to open, token what every API call must send.
async function startServer(...args) {
  const child = spawn(tool, ['preview', '--port', '0', ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '', err = '';
  child.stderr.on('data', (d) => { err += d; });
  const [url, token] = await new Promise((resolve, reject) => {
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/(http:\/\/127\.0\.0\.1:\d+\/)\?token=([0-9a-f]{32})/);
      if (m) resolve([m[1], m[2]]);
    });
    child.on('exit', (code) => reject(new Error('preview ended (' + code + '): ' + err)));
  });
  return {
    child, url, token, page: url + '?token=' + token, headers: { 'X-Raycurtain-Token': token },
    stop: () => new Promise((resolve) => { child.on('exit', resolve); child.kill('SIGINT'); }),
  };
}

let browser, plain, withB, clips;
const CW = 640, CH = 360;

before(async () => {
  rmSync(dir, { recursive: true, force: true });
  mkdirSync(dir, { recursive: true });
  ffmpeg('-f', 'lavfi', '-i', `testsrc2=size=${W}x${H}`, '-frames:v', '1', join(dir, 'a.png'));
  ffmpeg('-f', 'lavfi', '-i', `mandelbrot=size=${W}x${H}:maxiter=64`, '-frames:v', '1', join(dir, 'b.png'));
  // Two clips, lossless, so that the page and the tool decode the same pixels.
  for (const [name, source] of [['a.mp4', 'testsrc2'], ['b.mp4', 'mandelbrot']]) {
    ffmpeg('-f', 'lavfi', '-i', `${source}=size=${CW}x${CH}:rate=25`, '-t', '2', '-c:v', 'libx264', '-qp', '0',
      '-pix_fmt', 'yuv444p', join(dir, name));
  }
  plain = await startServer('-a', join(dir, 'a.png'));
  withB = await startServer('-a', join(dir, 'a.png'), '-b', join(dir, 'b.png'));
  clips = await startServer('-a', join(dir, 'a.mp4'), '-b', join(dir, 'b.mp4'), '--seconds', '1', '--edit', 'overlap');
  browser = await chromium.launch({ executablePath: browserPath, headless: true });
});

after(async () => {
  await browser?.close();
  await plain?.stop();
  await withB?.stop();
  await clips?.stop();
});

async function open(server, { viewport = { width: 1500, height: 900 }, address = server.page } = {}) {
  // The page's policy forbids evaluated strings, which Playwright's waits use.
  const context = await browser.newContext({ viewport, bypassCSP: true });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.url.replace(/\/$/, '') });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(address);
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
    return p.lastFrame && p.lastFrame.query === p.query() && p.stats.paintedQuery === p.query() &&
      document.body.dataset.stateQuery === p.query();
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

// Runs a copied command as a user pastes it into a shell, in a folder of its
// own; gives frame.png's RGBA bytes and prints how long the command took.
async function runCopied(command, name) {
  const runDir = join(dir, name);
  rmSync(runDir, { recursive: true, force: true });
  mkdirSync(runDir, { recursive: true });
  const started = performance.now();
  await run('bash', ['-c', command.replace(/^raycurtain /, '"$RAYCURTAIN" ') + ' -q'], { cwd: runDir, env: { ...process.env, RAYCURTAIN: tool } });
  console.log(`copied command (${name}) ran in ${(performance.now() - started).toFixed(0)} ms: ${command.replace(/ -a .* -o /, ' ... -o ')}`);
  return decodePng(join(runDir, 'frame.png'));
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
    assert.match(command, new RegExp(`^raycurtain transition .* --frame \\d+ -o frame\\.png --center ${x},${y}$`));
    const shown = await pixels(page);
    const expected = await runCopied(command, 'copied');
    assert.equal(firstDifference(shown.received, expected), null, 'the bytes the page drew');
    assert.equal(firstDifference(shown.canvas, expected), null, 'the opaque canvas');
    // The whole transition's command has the same settings.
    await page.click('#copy-whole');
    const whole = await page.evaluate(() => navigator.clipboard.readText());
    assert.match(whole, new RegExp(`^raycurtain transition -a \\S+ -b \\S+ -o transition\\.mp4 --center ${x},${y}$`));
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
      const res = await page.request.get(plain.url + 'api/frame.rgba?' + q, { headers: plain.headers });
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
      const direct = Buffer.from(await (await page.request.get(withB.url + 'api/frame.rgba?' + q, { headers: withB.headers })).body());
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


  test('clips on the timeline: each part of the cut equals the copied single-frame command', async () => {
    const page = await open(clips);
    const timeline = await page.evaluate(() => window.preview.description.timeline);
    // 2 s clips at 25 fps, a 1 s overlap: 25 of A, 25 of transition, 25 of B.
    assert.deepEqual([timeline.frames, timeline.head, timeline.transition, timeline.tail], [75, 25, 25, 25]);
    assert.equal(await row(page, 'Completion').locator('[data-role=range]').isDisabled(), true, 'the timeline sets Completion');
    await row(page, 'Shape').locator('select').selectOption('Square');
    for (const [frame, part] of [[10, 'A'], [37, 'transition'], [60, 'B']]) {
      await page.locator('#scrubber').evaluate((e, v) => { e.value = String(v); e.dispatchEvent(new Event('input', { bubbles: true })); }, frame);
      await settled(page);
      assert.match(await page.locator('#scrubber-value').textContent(), new RegExp(`frame ${frame} / 74 .*${part}`));
      const shown = await pixels(page);
      assert.deepEqual([shown.width, shown.height], [CW, CH]);
      const command = await page.locator('#command').inputValue();
      assert.match(command, new RegExp(`--seconds 1 --edit overlap --frame ${frame} -o frame\\.png --shape Square$`));
      assert.equal(firstDifference(shown.received, await runCopied(command, 'clip' + frame)), null, `frame ${frame}`);
    }
    // At half resolution the copied command renders the same proxy.
    await page.locator('#host-downsample').selectOption('2');
    await settled(page);
    const half = await pixels(page);
    const command = await page.locator('#command').inputValue();
    assert.match(command, /--downsample 2 --proxy$/);
    assert.equal(firstDifference(half.received, await runCopied(command, 'clip-half')), null, 'half resolution');
    assert.match(await page.locator('#whole').inputValue(), /--seconds 1 --edit overlap -o transition\.mp4 --shape Square$/);

    // Play runs at the clip's rate, dropping frames rather than lagging.
    await page.locator('#host-downsample').selectOption('4');
    await page.locator('#scrubber').evaluate((e) => { e.value = '0'; e.dispatchEvent(new Event('input', { bubbles: true })); });
    await settled(page);
    await page.click('#play');
    const started = Date.now();
    await page.waitForFunction(() => !window.preview.playing, null, { timeout: 30000 });
    const seconds = (Date.now() - started) / 1000;
    const [shownFrames, rate] = await page.evaluate(() => [window.preview.stats.framesShown, window.preview.stats.playRate]);
    console.log(`played 3 s of timeline (75 frames at 25 fps, quarter resolution) in ${seconds.toFixed(2)} s, ` +
      `the page's rate reached over its last second ${rate ? rate.toFixed(1) : '?'} fps`);
    assert.equal(Number(await page.locator('#scrubber').inputValue()), 74, 'ends on the last frame');
    assert.ok(seconds > 2.5, 'not faster than the clip: ' + seconds);
    assert.ok(shownFrames > 10, 'frames were shown while playing: ' + shownFrames);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('the whole setting is the address: reloading or opening it elsewhere gives the same frame', async () => {
    const page = await open(withB);
    await setNumber(page, 'Completion', 'number', 33.3);
    await row(page, 'Shape').locator('select').selectOption('Doors');
    await setNumber(page, 'Direction', 'number', 70);
    await row(page, 'Color from Source').locator('[data-role=check]').check();
    await page.locator('#host-quality').selectOption('draft');
    await settled(page);
    const address = page.url();
    assert.match(address, /[?&]token=[0-9a-f]{32}/);
    for (const kv of ['completion=33.3', 'shape=Doors', 'direction=70', 'color-from-source=on', 'quality=draft']) {
      assert.ok(address.includes(kv), `${kv} in ${address}`);
    }
    const before = await pixels(page);
    const again = await open(withB, { address });
    assert.equal(await again.evaluate(() => window.preview.query()), await page.evaluate(() => window.preview.query()));
    assert.equal(await row(again, 'Shape').locator('select').inputValue(), 'Doors');
    assert.equal(await again.locator('#host-quality').inputValue(), 'draft');
    assert.equal(firstDifference((await pixels(again)).received, before.received), null, 'the same frame');
    // The timeline's frame too.
    const clip = await open(clips, { address: clips.page + '&frame=40&intensity=250' });
    assert.equal(Number(await clip.locator('#scrubber').inputValue()), 40);
    assert.equal(await row(clip, 'Intensity').locator('[data-role=number]').inputValue(), '250');
    // Without the token the page says what to do, and the server gives nothing.
    const context = await browser.newContext({ bypassCSP: true });
    const bare = await context.newPage();
    await bare.goto(withB.url + '?completion=40');
    await bare.waitForFunction(() => document.getElementById('status').classList.contains('error'));
    assert.match(await bare.locator('#status').textContent(), /^token: missing or wrong; open the address raycurtain preview printed/);
    assert.notEqual(await bare.evaluate(() => document.body.dataset.ready), 'yes');
    await context.close();
    for (const p of [page, again, clip]) await p.context().close();
  });

  test('narrow windows: the picture on top at full width, every control reachable (screenshots)', async () => {
    for (const [width, height] of [[390, 844], [1000, 700], [1920, 1080]]) {
      const page = await open(withB, { viewport: { width, height } });
      await setRange(page, 'Completion', 42);
      await settled(page);
      const canvas = await page.locator('#frame').boundingBox();
      const play = await page.locator('#play').boundingBox();
      const panel = await page.locator('#panel').boundingBox();
      const scroll = await page.evaluate(() => document.documentElement.scrollWidth);
      const shot = join(work, `preview-${width}x${height}.png`);
      await page.screenshot({ path: shot });
      console.log(`screenshot ${width}x${height}: ${shot} (picture ${canvas.width.toFixed(0)} px wide, panel at ${panel.x.toFixed(0)},${panel.y.toFixed(0)} ${panel.width.toFixed(0)}x${panel.height.toFixed(0)})`);
      assert.ok(scroll <= width, `nothing wider than the window: ${scroll}`);
      assert.ok(play.x >= 0 && play.x + play.width <= width && play.y + play.height <= height, `Play is on screen: ${JSON.stringify(play)}`);
      if (width < 800) {
        assert.ok(canvas.width >= width - 24, `the picture takes the width: ${canvas.width}`);
        assert.ok(panel.y >= canvas.y + canvas.height, 'the controls are below the picture');
      } else {
        assert.ok(panel.y + panel.height <= height + 1, `the panel fits the window (it scrolls): ${JSON.stringify(panel)}`);
        assert.ok(canvas.width >= width * 0.5, `the picture is large: ${canvas.width}`);
      }
      // The last control of the panel can be reached by scrolling it into view.
      await page.locator('#reset').scrollIntoViewIfNeeded();
      assert.ok(await page.locator('#reset').isVisible());
      await page.context().close();
    }
  });

  test('labels, names and tooltips as assistive technology sees them', async () => {
    const page = await open(withB);
    const description = await page.evaluate(() => window.preview.description);
    // Square uses every parameter, so that every control takes focus.
    await row(page, 'Shape').locator('select').selectOption('Square');
    await settled(page);
    // Each parameter's label names exactly one control, and clicking it focuses it.
    for (const p of description.params) {
      const named = page.getByLabel(p.name, { exact: true });
      assert.equal(await named.count(), 1, `one control named "${p.name}"`);
      const label = row(page, p.name).locator('label.name');
      assert.equal(await label.evaluate((l) => l.control && l.control.id), 'param-' + p.option, `"${p.name}" labels its control`);
      // (A checkbox's label toggles it too, which would change the others'
      // states, and a colour's opens the colour chooser.)
      if (!['checkbox', 'colour'].includes(p.kind) && !(await label.evaluate((l) => l.control.disabled))) {
        await label.click();
        const focused = await page.evaluate(() => document.activeElement && document.activeElement.id);
        assert.equal(focused, 'param-' + p.option, `clicking "${p.name}" focuses its control`);
      }
      // The tooltip is the parameter's description, as the server gives it.
      assert.ok(p.description.length > 20, p.name);
      assert.equal(await row(page, p.name).locator('label.name').getAttribute('title'), p.description);
    }
    // The scrubber is not a second "Completion".
    assert.equal(await page.getByRole('slider', { name: 'Scrubber', exact: true }).count(), 1);
    assert.equal(await page.getByRole('slider', { name: 'Completion', exact: true }).count(), 1);
    // The dial takes the keyboard.
    const dial = page.getByRole('slider', { name: 'Direction dial' });
    await dial.focus();
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('Shift+ArrowRight');
    assert.equal(await row(page, 'Direction').locator('[data-role=number]').inputValue(), '16');
    // Round ignores Direction: it is disabled and says why.
    await row(page, 'Shape').locator('select').selectOption('Round');
    await settled(page);
    assert.equal(await row(page, 'Direction').locator('[data-role=number]').isDisabled(), true);
    assert.match(await row(page, 'Direction').locator('.why').textContent(), /Round ignores it/);
    const tree = await page.locator('main').ariaSnapshot();
    for (const name of ['Completion', 'Scrubber', 'Direction dial', 'Shape', 'Copy command', 'Copy transition command']) {
      assert.ok(tree.includes(`"${name}`), `${name} in the accessibility tree:\n${tree}`);
    }
    await page.context().close();
  });

  test('an instance per page: a hidden tab renders nothing and catches up when shown', async () => {
    const page = await open(withB);
    const requests = [];
    page.on('request', (r) => { if (r.url().includes('/api/frame')) requests.push(r.url()); });
    await page.evaluate(() => {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
      document.dispatchEvent(new Event('visibilitychange'));
    });
    await setRange(page, 'Completion', 71);
    await page.waitForTimeout(300);
    assert.equal(requests.length, 0, 'no frame while hidden');
    await page.evaluate(() => {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => false });
      document.dispatchEvent(new Event('visibilitychange'));
    });
    await settled(page);
    assert.equal(requests.length, 1, 'one frame on return');
    assert.match(requests[0], /completion=71/);
    await page.context().close();
  });

  test('timing: slider change to new frame on screen at 1080p, and the screenshot', async () => {
    const page = await open(withB);
    for (const [label, factor, shape] of [['full', '1', 'Round'], ['half', '2', 'Round'], ['full', '1', 'Doors'], ['half', '2', 'Doors']]) {
      await row(page, 'Shape').locator('select').selectOption(shape);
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
      console.log(`1080p ${label} resolution, ${shape} high: slider change to frame on screen median ${median(latency).toFixed(1)} ms ` +
        `(min ${Math.min(...latency).toFixed(1)}, max ${Math.max(...latency).toFixed(1)}, ${latency.length} changes); ` +
        `of which the request until all bytes arrived ${median(fetched).toFixed(1)} ms (the module's render ` +
        `${median(render).toFixed(1)} ms), putImageData ${median(drawn).toFixed(1)} ms, the rest waiting for the paint`);
    }
    // The frame's transport at full resolution: raw RGBA against PNG,
    // fetched and decoded to pixels by the page, alternately in one run.
    await page.locator('#host-downsample').selectOption('1');
    await settled(page);
    const transport = await page.evaluate(async (token) => {
      const q = window.preview.query();
      const headers = { 'X-Raycurtain-Token': token };
      const time = async (kind) => {
        const t0 = performance.now();
        const res = await fetch('/api/frame.' + kind + '?' + q, { headers, cache: 'no-store' });
        const data = await res.arrayBuffer();
        if (kind === 'png') {
          const bitmap = await createImageBitmap(new Blob([data], { type: 'image/png' }), { colorSpaceConversion: 'none' });
          const c = new OffscreenCanvas(bitmap.width, bitmap.height);
          c.getContext('2d').drawImage(bitmap, 0, 0);
          c.getContext('2d').getImageData(0, 0, 1, 1);
        }
        return [performance.now() - t0, data.byteLength];
      };
      const ratios = [], rgba = [], png = [];
      let sizes = {};
      for (let k = 0; k < 9; k++) {
        const [a, sa] = await time('rgba');
        const [b, sb] = await time('png');
        rgba.push(a); png.push(b); ratios.push(b / a);
        sizes = { rgba: sa, png: sb };
      }
      return { ratios, rgba, png, sizes };
    }, withB.token);
    const med = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
    console.log(`transport at 1080p, 9 alternating pairs: raw RGBA ${med(transport.rgba).toFixed(1)} ms (${(transport.sizes.rgba / 1e6).toFixed(1)} MB), ` +
      `PNG ${med(transport.png).toFixed(1)} ms (${(transport.sizes.png / 1e6).toFixed(1)} MB) fetched and decoded; ` +
      `PNG/RGBA median ${med(transport.ratios).toFixed(2)} (${Math.min(...transport.ratios).toFixed(2)} to ${Math.max(...transport.ratios).toFixed(2)})`);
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
