// The preview page. Every control is built from /api/description, which the
// server makes from the parameters the module registers; nothing here knows
// the effect. Each change sends the whole setting as a query. Frames are
// coalesced: one frame request is open at a time and, when it returns, the
// newest setting is sent, so a frame never replaces a newer one.
'use strict';

const $ = (id) => document.getElementById(id);

const page = {
  description: null,
  values: new Map(),   // option -> text, for parameters that differ from their default
  host: {},            // host setting key -> text
  controls: new Map(), // option -> {row, inputs, show(text)}
  pointOption: null,   // the point that clicking on the picture sets
  playing: false,
  stats: { framesShown: 0, lastLatencyMs: null, lastRenderMs: null, lastFetchMs: null, lastDrawMs: null, lastShownAt: null },
  lastFrame: null,     // {bytes: Uint8ClampedArray, width, height, query}
  lastState: null,
};
window.preview = page;  // for the browser tests, and for a look from the console

// ---- values as the command line writes them -------------------------------

function numberText(v) {
  // Short and exact for what the controls produce.
  return String(Math.round(v * 1e6) / 1e6);
}

function hex2(v) { return Math.round(v).toString(16).padStart(2, '0').toUpperCase(); }

// Colour values are (alpha, red, green, blue), 0..255; the text is RRGGBBAA.
function colourText(argb) { return hex2(argb[1]) + hex2(argb[2]) + hex2(argb[3]) + hex2(argb[0]); }

function defaultText(p) {
  switch (p.kind) {
    case 'slider': case 'angle': return numberText(p.default[0]);
    case 'checkbox': return p.default[0] ? 'on' : 'off';
    case 'popup': return p.choices[p.default[0] - 1];
    case 'colour': return colourText(p.default);
    case 'point': return pointDefault(p).map(numberText).join(',');
  }
  return '';
}

// A point's default is a percentage of the layer, in layer pixels here.
function pointDefault(p) {
  const layer = page.description.layer;
  return [p.default[0] / 100 * layer.width, p.default[1] / 100 * layer.height];
}

function currentText(p) {
  return page.values.has(p.option) ? page.values.get(p.option) : defaultText(p);
}

function setValue(p, text, { fromUser = true } = {}) {
  // A point counts as given once the user places it, even on its default.
  if (text === defaultText(p) && p.kind !== 'point') page.values.delete(p.option);
  else page.values.set(p.option, text);
  page.controls.get(p.option).show(text);
  if (p.kind === 'point') placeMarker();
  if (p.option === page.description.animated) showScrubber();
  if (fromUser) changed();
}

page.query = () => query();

function query() {
  const q = new URLSearchParams();
  for (const [key, text] of Object.entries(page.host)) q.set(key, text);
  for (const p of page.description.params) {
    if (page.values.has(p.option)) q.set(p.option, page.values.get(p.option));
  }
  return q.toString();
}

// ---- controls, one per registered parameter --------------------------------

function el(tag, attrs = {}, children = []) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (k === 'text') e.textContent = v;
    else if (v !== undefined && v !== null) e.setAttribute(k, v);
  }
  for (const c of children) e.append(c);
  return e;
}

// A step that gives about a hundred to a thousand slider positions.
function sliderStep(min, max) {
  const span = max - min;
  if (!(span > 0)) return 'any';
  return String(Math.pow(10, Math.floor(Math.log10(span / 100))));
}

function buildSlider(p, inputs) {
  const range = el('input', { type: 'range', min: p.sliderMin, max: p.sliderMax, step: sliderStep(p.sliderMin, p.sliderMax), 'data-role': 'range', 'aria-label': p.name });
  const number = el('input', { type: 'number', min: p.validMin, max: p.validMax, step: 'any', 'data-role': 'number', 'aria-label': p.name + ' value' });
  range.addEventListener('input', () => setValue(p, numberText(Number(range.value))));
  number.addEventListener('change', () => {
    const v = Number(number.value);
    if (number.value === '' || !Number.isFinite(v)) return show(currentText(p));
    // The number field takes the whole valid range, the slider its own.
    setValue(p, numberText(Math.min(p.validMax, Math.max(p.validMin, v))));
  });
  inputs.append(range, number);
  function show(text) { range.value = text; number.value = text; }
  return { show, elements: [range, number] };
}

function buildAngle(p, inputs) {
  const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
  svg.setAttribute('viewBox', '-20 -20 40 40');
  svg.setAttribute('class', 'dial');
  svg.setAttribute('data-role', 'dial');
  svg.setAttribute('aria-label', p.name + ' dial');
  const circle = document.createElementNS(svg.namespaceURI, 'circle');
  circle.setAttribute('r', '17');
  const hand = document.createElementNS(svg.namespaceURI, 'line');
  hand.setAttribute('x1', '0'); hand.setAttribute('y1', '0'); hand.setAttribute('x2', '0'); hand.setAttribute('y2', '-14');
  svg.append(circle, hand);
  const number = el('input', { type: 'number', step: 'any', min: -32767, max: 32767, 'data-role': 'number', 'aria-label': p.name + ' degrees' });
  // Degrees clockwise from straight up, as a compass reads.
  let turning = false;
  const fromPointer = (e) => {
    const r = svg.getBoundingClientRect();
    const deg = Math.atan2(e.clientX - (r.left + r.width / 2), -(e.clientY - (r.top + r.height / 2))) * 180 / Math.PI;
    setValue(p, numberText(Math.round((deg + 360) % 360)));
  };
  svg.addEventListener('pointerdown', (e) => { if (svg.classList.contains('off')) return; turning = true; svg.setPointerCapture(e.pointerId); fromPointer(e); });
  svg.addEventListener('pointermove', (e) => { if (turning) fromPointer(e); });
  svg.addEventListener('pointerup', () => { turning = false; });
  number.addEventListener('change', () => {
    const v = Number(number.value);
    if (number.value === '' || !Number.isFinite(v)) return show(currentText(p));
    setValue(p, numberText(Math.min(32767, Math.max(-32767, v))));
  });
  inputs.append(svg, number, el('span', { text: '°' }));
  function show(text) { number.value = text; hand.setAttribute('transform', 'rotate(' + Number(text) + ')'); }
  return { show, elements: [svg, number] };
}

function buildCheckbox(p, inputs) {
  const box = el('input', { type: 'checkbox', 'data-role': 'check', 'aria-label': p.name });
  box.addEventListener('change', () => setValue(p, box.checked ? 'on' : 'off'));
  inputs.append(box);
  return { show(text) { box.checked = text === 'on'; }, elements: [box] };
}

function buildPopup(p, inputs) {
  const select = el('select', { 'data-role': 'select', 'aria-label': p.name });
  p.choices.forEach((c) => select.append(el('option', { value: c, text: c })));
  select.addEventListener('change', () => setValue(p, select.value));
  inputs.append(select);
  return { show(text) { select.value = text; }, elements: [select] };
}

function buildColour(p, inputs) {
  const picker = el('input', { type: 'color', 'data-role': 'color', 'aria-label': p.name });
  const label = el('code', {});
  // The picker sets red, green and blue; alpha stays what the value holds.
  picker.addEventListener('input', () => {
    const alpha = currentText(p).slice(6, 8);
    setValue(p, picker.value.slice(1).toUpperCase() + alpha);
  });
  inputs.append(picker, label);
  return { show(text) { picker.value = '#' + text.slice(0, 6).toLowerCase(); label.textContent = text; }, elements: [picker] };
}

function buildPoint(p, inputs, row) {
  const layer = page.description.layer;
  const x = el('input', { type: 'number', step: 'any', min: -32767, max: 32767, 'data-role': 'x', 'aria-label': p.name + ' x' });
  const y = el('input', { type: 'number', step: 'any', min: -32767, max: 32767, 'data-role': 'y', 'aria-label': p.name + ' y' });
  const send = () => {
    if (x.value === '' || y.value === '') return;
    setValue(p, numberText(Number(x.value)) + ',' + numberText(Number(y.value)));
  };
  x.addEventListener('change', send);
  y.addEventListener('change', send);
  inputs.append('x', x, 'y', y);
  row.append(el('span', { class: 'hint', text: 'layer pixels of the ' + layer.width + '×' + layer.height + ' picture; click or drag on it' }));
  if (page.pointOption === null) page.pointOption = p.option;
  return { show(text) { const [a, b] = text.split(','); x.value = a; y.value = b; }, elements: [x, y] };
}

const builders = { slider: buildSlider, angle: buildAngle, checkbox: buildCheckbox, popup: buildPopup, colour: buildColour, point: buildPoint };

function buildParams() {
  const form = $('params');
  for (const p of page.description.params) {
    const build = builders[p.kind];
    if (!build) continue;
    const id = 'param-' + p.option;
    const inputs = el('div', { class: 'inputs', id });
    const row = el('div', { class: 'param', 'data-option': p.option, 'data-kind': p.kind, 'data-name': p.name },
      [el('label', { class: 'name', for: id, text: p.name }), inputs]);
    const control = build(p, inputs, row);
    control.row = row;
    page.controls.set(p.option, control);
    control.show(defaultText(p));
    form.append(row);
  }
}

// ---- host settings ------------------------------------------------------------

const resolutionNames = { 1: 'full', 2: 'half', 3: 'third', 4: 'quarter' };

function buildHost() {
  const host = page.description.host;
  const form = $('host');
  const settings = [
    ['downsample', 'Resolution', host.downsample, (v) => resolutionNames[v] || '1/' + v],
    ['quality', 'Quality', host.quality, (v) => v],
    ['depth', 'Depth', host.depth, (v) => v + '-bit'],
  ];
  for (const [name, label, choices, title] of settings) {
    const key = host.keys[name];
    const select = el('select', { 'data-role': 'select', 'aria-label': label, id: 'host-' + name });
    choices.forEach((c) => select.append(el('option', { value: String(c), text: title(c) })));
    select.value = String(host.defaults[name]);
    page.host[key] = select.value;
    select.addEventListener('change', () => { page.host[key] = select.value; changed(); });
    form.append(el('div', { class: 'param', 'data-host': name }, [el('label', { class: 'name', for: select.id, text: label }), el('div', { class: 'inputs' }, [select])]));
  }
}

// ---- requests -------------------------------------------------------------------

function showStatus(text, isError) {
  const s = $('status');
  s.textContent = text;
  s.classList.toggle('error', !!isError);
}

let frameOpen = false, frameWanted = false, frameSeq = 0, shownSeq = 0, changeAt = null;
let stateOpen = false, stateWanted = false;

function changed() {
  if (changeAt === null) changeAt = performance.now();
  frameWanted = true;
  stateWanted = true;
  requestFrame();
  requestState();
}

const nextPaint = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));

async function requestFrame() {
  if (frameOpen || !frameWanted) return;
  frameWanted = false;
  frameOpen = true;
  const seq = ++frameSeq;
  const since = changeAt;
  changeAt = null;
  const q = query();
  const sentAt = performance.now();
  try {
    const res = await fetch('/api/frame.rgba?' + q, { cache: 'no-store' });
    if (!res.ok) {
      showStatus(await res.text(), true);
    } else {
      const width = Number(res.headers.get('X-Frame-Width'));
      const height = Number(res.headers.get('X-Frame-Height'));
      const renderMs = Number(res.headers.get('X-Render-Ms'));
      const bytes = new Uint8ClampedArray(await res.arrayBuffer());
      const fetchedAt = performance.now();
      if (seq > shownSeq && bytes.length === width * height * 4) {
        shownSeq = seq;
        draw(bytes, width, height);
        const drawnAt = performance.now();
        page.lastFrame = { bytes, width, height, query: q };
        await nextPaint();
        const now = performance.now();
        const s = page.stats;
        s.framesShown += 1;
        s.lastRenderMs = renderMs;
        s.lastFetchMs = fetchedAt - sentAt;
        s.lastDrawMs = drawnAt - fetchedAt;
        s.lastLatencyMs = since === null ? null : now - since;
        const fps = s.lastShownAt === null ? null : 1000 / (now - s.lastShownAt);
        s.lastShownAt = now;
        $('timing').textContent = 'render ' + renderMs.toFixed(1) + ' ms · ' + width + '×' + height +
          (s.lastLatencyMs === null ? '' : ' · on screen ' + s.lastLatencyMs.toFixed(0) + ' ms after the change') +
          (page.playing && fps ? ' · ' + fps.toFixed(1) + ' fps' : '');
        showStatus('', false);
      }
    }
  } catch (e) {
    showStatus('the preview server does not answer (' + e.message + ')', true);
    page.playing = false;
  } finally {
    frameOpen = false;
    if (page.playing && !frameWanted) advance();
    requestFrame();
  }
}

async function requestState() {
  if (stateOpen || !stateWanted) return;
  stateWanted = false;
  stateOpen = true;
  try {
    const q = query();
    const res = await fetch('/api/state?' + q, { cache: 'no-store' });
    if (res.ok) applyState(await res.json(), q);
    else showStatus(await res.text(), true);
  } catch (e) {
    showStatus('the preview server does not answer (' + e.message + ')', true);
  } finally {
    stateOpen = false;
    requestState();
  }
}

// The interface state the module reported for these values, as a host shows it.
function applyState(state, q) {
  page.lastState = state;
  for (const [option, on] of Object.entries(state.enabled)) {
    const control = page.controls.get(option);
    if (!control) continue;
    control.row.classList.toggle('disabled', !on);
    for (const e of control.elements) {
      if ('disabled' in e) e.disabled = !on;
      else e.classList.toggle('off', !on);
    }
  }
  $('command').value = state.command;
  $('command-note').textContent = state.note;
  document.body.dataset.stateQuery = q;
}

function draw(bytes, width, height) {
  const canvas = $('frame');
  if (canvas.width !== width || canvas.height !== height) {
    canvas.width = width;
    canvas.height = height;
  }
  canvas.getContext('2d').putImageData(new ImageData(bytes, width, height), 0, 0);
}

// ---- the animated parameter: scrubber and playback --------------------------------

function animatedParam() {
  return page.description.params.find((p) => p.option === page.description.animated) || null;
}

function showScrubber() {
  const p = animatedParam();
  if (!p) return;
  const text = currentText(p);
  $('scrubber').value = text;
  $('scrubber-value').textContent = text + ' %';
}

function buildTransport() {
  const p = animatedParam();
  if (!p) { $('transport').hidden = true; return; }
  const scrubber = $('scrubber');
  scrubber.min = p.sliderMin;
  scrubber.max = p.sliderMax;
  scrubber.step = sliderStep(p.sliderMin, p.sliderMax);
  scrubber.setAttribute('aria-label', p.name);
  scrubber.addEventListener('input', () => { stop(); setValue(p, numberText(Number(scrubber.value))); });
  $('play').addEventListener('click', () => (page.playing ? stop() : play()));
  showScrubber();
}

function play() {
  const p = animatedParam();
  if (Number(currentText(p)) >= p.sliderMax) setValue(p, numberText(p.sliderMin), { fromUser: false });
  page.playing = true;
  $('play').textContent = 'Pause';
  changed();
}

function stop() {
  page.playing = false;
  $('play').textContent = 'Play';
}

// One slider step per frame: playback runs as fast as frames render.
function advance() {
  const p = animatedParam();
  const next = Number(currentText(p)) + Number(sliderStep(p.sliderMin, p.sliderMax));
  if (next > p.sliderMax) return stop();
  setValue(p, numberText(next));
}

// ---- the point: click or drag on the picture ----------------------------------------

function placeMarker() {
  const marker = $('marker');
  const p = page.description.params.find((q) => q.option === page.pointOption);
  if (!p) { marker.hidden = true; return; }
  const [x, y] = currentText(p).split(',').map(Number);
  const layer = page.description.layer;
  marker.hidden = false;
  marker.style.left = (x / layer.width * 100) + '%';
  marker.style.top = (y / layer.height * 100) + '%';
}

function buildViewer() {
  const viewer = $('viewer');
  let dragging = false;
  const place = (e) => {
    const p = page.description.params.find((q) => q.option === page.pointOption);
    if (!p || page.controls.get(p.option).row.classList.contains('disabled')) return;
    const r = $('frame').getBoundingClientRect();
    const layer = page.description.layer;
    const x = Math.round(Math.min(1, Math.max(0, (e.clientX - r.left) / r.width)) * layer.width);
    const y = Math.round(Math.min(1, Math.max(0, (e.clientY - r.top) / r.height)) * layer.height);
    setValue(p, x + ',' + y);
  };
  viewer.addEventListener('pointerdown', (e) => { dragging = true; viewer.setPointerCapture(e.pointerId); place(e); });
  viewer.addEventListener('pointermove', (e) => { if (dragging) place(e); });
  viewer.addEventListener('pointerup', () => { dragging = false; });
  viewer.addEventListener('pointercancel', () => { dragging = false; });
  if (page.pointOption === null) viewer.removeAttribute('title');
  placeMarker();
}

// ---- buttons ------------------------------------------------------------------------

function buildButtons() {
  $('copy').addEventListener('click', async () => {
    // The command of the frame on screen, even while a newer one renders.
    let text = $('command').value;
    const shown = page.lastFrame && page.lastFrame.query;
    if (shown !== null && shown !== undefined && shown !== document.body.dataset.stateQuery) {
      const res = await fetch('/api/state?' + shown, { cache: 'no-store' });
      if (res.ok) text = (await res.json()).command;
    }
    try {
      await navigator.clipboard.writeText(text);
      showStatus('command copied', false);
    } catch {
      // Without clipboard access (a page not on this machine), select it.
      $('command').select();
      showStatus('press Ctrl+C to copy the selected command', false);
    }
  });
  $('save').addEventListener('click', async () => {
    const res = await fetch('/api/frame.png?' + query(), { cache: 'no-store' });
    if (!res.ok) return showStatus(await res.text(), true);
    const url = URL.createObjectURL(await res.blob());
    const a = el('a', { href: url, download: 'raycurtain-frame.png' });
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 10000);
  });
  $('reset').addEventListener('click', () => {
    stop();
    page.values.clear();
    for (const p of page.description.params) page.controls.get(p.option).show(defaultText(p));
    placeMarker();
    showScrubber();
    changed();
  });
}

async function start() {
  const res = await fetch('/api/description', { cache: 'no-store' });
  page.description = await res.json();
  const layer = page.description.layer;
  $('pictures').textContent = layer.a + (layer.b ? ' over ' + layer.b : ' (no B: a checkerboard shows alpha)') +
    ' · ' + layer.width + '×' + layer.height + ' · ' + layer.bits + '-bit';
  const canvas = $('frame');
  canvas.width = layer.width;
  canvas.height = layer.height;
  buildParams();
  buildHost();
  buildTransport();
  buildViewer();
  buildButtons();
  document.body.dataset.ready = 'yes';
  changed();
}

page.ready = start().catch((e) => showStatus('cannot start: ' + e.message, true));
