// The page: pictures in, controls built from the parameters the module
// registers, frames from the Worker, a PNG out. No server-side code: this
// folder can be served by any static host.
import { decodePng, encodePng, isPng } from './png.js';

const $ = (id) => document.getElementById(id);
const worker = new Worker('worker.js');
const state = {
  params: [],          // the registration, as the worker last reported it
  values: {},          // name -> value the user set (left out: the module's default)
  a: null, b: null,    // { width, height, bits, name }
  frame: null,         // the last full-size frame shown
  busy: false, pending: null, nextId: 1, waiting: new Map(),
};

// ---- pictures ---------------------------------------------------------------------

// Decodes a picture with its own values: PNG by our decoder (the canvas
// would premultiply alpha and apply colour chunks), JPEG by the browser
// without colour conversion (opaque, so the canvas keeps its values).
async function decodePicture(file) {
  const bytes = new Uint8Array(await file.arrayBuffer());
  if (isPng(bytes)) return decodePng(bytes);
  const bitmap = await createImageBitmap(new Blob([bytes]), { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
  const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
  const context = canvas.getContext('2d');
  context.drawImage(bitmap, 0, 0);
  const data = context.getImageData(0, 0, bitmap.width, bitmap.height).data;
  return { width: bitmap.width, height: bitmap.height, bits: 8, pixels: new Uint8Array(data.buffer) };
}

async function setPicture(slot, file) {
  try {
    const picture = file ? await decodePicture(file) : null;
    state[slot] = picture ? { width: picture.width, height: picture.height, bits: picture.bits, name: file.name } : null;
    worker.postMessage({ type: 'picture', slot, ...(picture || { pixels: null }) },
      picture ? [picture.pixels.buffer] : []);
    if (slot === 'a' && picture) {
      $('drop').classList.add('has-picture');
      $('status').textContent = `${file.name}, ${picture.width}x${picture.height}, ${picture.bits}-bit`;
      $('depth').value = String(picture.bits);
    }
    showError('');
    requestFrame(false);
  } catch (error) {
    showError(`${file ? file.name : 'picture'}: ${error.message}`);
  }
}

// ---- controls ---------------------------------------------------------------------

const id = (name) => 'p-' + name.toLowerCase().replace(/[^a-z0-9]+/g, '-');

function row(param, input, extra) {
  const div = document.createElement('div');
  div.className = 'param';
  div.dataset.name = param.name;
  const label = document.createElement('label');
  label.htmlFor = input.id;
  label.textContent = param.name;
  label.title = param.description;
  input.title = param.description;
  div.append(label, input);
  if (extra) div.append(extra); else div.classList.add('wide');
  const why = document.createElement('p');
  why.className = 'why';
  why.id = input.id + '-why';
  why.hidden = true;
  div.append(why);
  return div;
}

function numberInput(param, min, max, step, value) {
  const input = document.createElement('input');
  input.type = 'number';
  Object.assign(input, { min, max, step, value });
  return input;
}

function buildControls() {
  const box = $('params');
  box.replaceChildren();
  for (const param of state.params) {
    let element;
    const set = (value, live) => { state.values[param.name] = value; requestFrame(live); };
    if (param.type === 'slider') {
      const range = document.createElement('input');
      range.type = 'range';
      range.id = id(param.name);
      const step = Math.pow(10, -param.precision);
      Object.assign(range, { min: param.sliderMin, max: param.sliderMax, step, value: param.value });
      const exact = numberInput(param, param.validMin, param.validMax, step, param.value);
      exact.id = range.id + '-value';
      exact.setAttribute('aria-label', `${param.name} value`);
      range.addEventListener('input', () => { exact.value = range.value; set(Number(range.value), true); });
      range.addEventListener('change', () => set(Number(range.value), false));
      exact.addEventListener('change', () => {
        const v = Math.min(param.validMax, Math.max(param.validMin, Number(exact.value)));
        exact.value = v;
        range.value = v;
        set(v, false);
      });
      element = row(param, range, exact);
    } else if (param.type === 'angle') {
      const range = document.createElement('input');
      range.type = 'range';
      range.id = id(param.name);
      Object.assign(range, { min: -180, max: 180, step: 0.1, value: param.value });
      const exact = numberInput(param, -3600, 3600, 0.1, param.value);
      exact.id = range.id + '-value';
      exact.setAttribute('aria-label', `${param.name} in degrees`);
      range.addEventListener('input', () => { exact.value = range.value; set(Number(range.value), true); });
      range.addEventListener('change', () => set(Number(range.value), false));
      exact.addEventListener('change', () => { range.value = exact.value; set(Number(exact.value), false); });
      element = row(param, range, exact);
    } else if (param.type === 'popup') {
      const select = document.createElement('select');
      select.id = id(param.name);
      param.choices.forEach((choice, i) => {
        const option = new Option(choice.name, String(i + 1), false, i + 1 === param.value);
        option.title = choice.description;
        select.append(option);
      });
      select.addEventListener('change', () => set(Number(select.value), false));
      element = row(param, select);
    } else if (param.type === 'checkbox') {
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.id = id(param.name);
      box.checked = param.value === 1;
      box.addEventListener('change', () => set(box.checked ? 1 : 0, false));
      element = row(param, box);
    } else if (param.type === 'color') {
      const picker = document.createElement('input');
      picker.type = 'color';
      picker.id = id(param.name);
      picker.value = '#' + param.default.map((v) => v.toString(16).padStart(2, '0')).join('');
      const rgb = () => [1, 3, 5].map((i) => parseInt(picker.value.slice(i, i + 2), 16));
      picker.addEventListener('input', () => set(rgb(), true));
      picker.addEventListener('change', () => set(rgb(), false));
      element = row(param, picker);
    } else if (param.type === 'point') {
      const x = numberInput(param, -1000, 1000, 0.1, param.default[0]);
      const y = numberInput(param, -1000, 1000, 0.1, param.default[1]);
      x.id = id(param.name);
      y.id = x.id + '-y';
      x.setAttribute('aria-label', `${param.name} x in percent of the picture`);
      y.setAttribute('aria-label', `${param.name} y in percent of the picture`);
      y.title = param.description;
      const change = () => set({ percent: [Number(x.value), Number(y.value)] }, false);
      x.addEventListener('change', change);
      y.addEventListener('change', change);
      element = row(param, x, y);
      state.point = { param, x, y };
    }
    if (element) box.append(element);
  }
  updateEnabled();
}

// The module's interface rules decide what is enabled; say why where the
// reason is one of the module's own rules the page knows by name.
function updateEnabled() {
  const byName = Object.fromEntries(state.params.map((p) => [p.name, p]));
  for (const div of $('params').children) {
    const param = byName[div.dataset.name];
    if (!param) continue;
    const off = !param.enabled;
    div.classList.toggle('disabled', off);
    for (const input of div.querySelectorAll('input, select')) input.disabled = off;
    const why = div.querySelector('.why');
    why.hidden = !off;
    if (off) {
      const shape = byName.Shape && byName.Shape.choices[byName.Shape.value - 1];
      why.textContent = param.name === 'Direction' && shape ? `${shape.name} ignores ${param.name}.`
        : param.name === 'Color' ? 'Color from Source is on: the rays take the picture\'s own colours.'
        : 'The effect does not use this with the other settings.';
      for (const input of div.querySelectorAll('input, select')) input.setAttribute('aria-describedby', why.id);
    }
  }
}

// ---- frames -----------------------------------------------------------------------

// The values the worker needs, with points in full-resolution layer pixels
// (percent of the layer, as the command line converts them).
function workerValues() {
  const out = {};
  for (const [name, value] of Object.entries(state.values)) {
    out[name] = value && value.percent && state.a
      ? [value.percent[0] / 100 * state.a.width, value.percent[1] / 100 * state.a.height] : value;
  }
  return out;
}

function settings(live) {
  const big = state.a ? state.a.width * state.a.height : 0;
  return {
    values: workerValues(),
    workBits: Number($('depth').value),
    quality: Number($('quality').value),
    // While dragging, a smaller frame keeps the picture moving; the full
    // frame follows on release.
    downsample: live && big > 640 * 360 ? (big > 1920 * 1080 ? 4 : 2) : 1,
    overB: state.b !== null,
  };
}

function send(request) {
  return new Promise((resolve, reject) => {
    const requestId = state.nextId++;
    state.waiting.set(requestId, { resolve, reject });
    worker.postMessage({ type: 'render', id: requestId, ...request });
  });
}

// One request in flight; when it returns, the newest setting goes next, so
// the page never shows an older frame after a newer one.
async function requestFrame(live) {
  if (!state.a) return;
  state.pending = settings(live);
  if (state.busy) return;
  state.busy = true;
  while (state.pending) {
    const request = state.pending;
    state.pending = null;
    const start = performance.now();
    try {
      const frame = await send(request);
      show(frame, request);
      $('timing').textContent = `${frame.width}x${frame.height}: render ${frame.ms.toFixed(1)} ms, on screen in ` +
        `${(performance.now() - start).toFixed(1)} ms`;
      state.params = frame.params;
      updateEnabled();
      showError('');
    } catch (error) {
      showError(error.message);
    }
  }
  state.busy = false;
}

function show(frame, request) {
  const canvas = $('frame');
  canvas.width = frame.width;
  canvas.height = frame.height;
  const rgba = new Uint8ClampedArray(frame.width * frame.height * 4);
  if (frame.bits === 16) {
    // 16-bit frames are shown rounded to 8 bits; the saved PNG keeps 16.
    for (let i = 0; i < rgba.length; i++) rgba[i] = Math.floor((frame.pixels[i] * 255 + 32767) / 65535);
  } else {
    rgba.set(frame.pixels);
  }
  canvas.getContext('2d').putImageData(new ImageData(rgba, frame.width, frame.height), 0, 0);
  if (request.downsample === 1) state.frame = frame;
  $('save').disabled = false;
}

function showError(text) {
  $('error').textContent = text;
}

async function save() {
  const frame = state.frame && state.frame.width === state.a.width ? state.frame : await send(settings(false));
  const blob = await encodePng(frame.width, frame.height, frame.bits, frame.pixels);
  const link = document.createElement('a');
  link.href = URL.createObjectURL(blob);
  link.download = (state.a.name || 'frame').replace(/\.[^.]*$/, '') + '-raycurtain.png';
  link.click();
  setTimeout(() => URL.revokeObjectURL(link.href), 10000);
}

// ---- wiring -----------------------------------------------------------------------

worker.onmessage = (event) => {
  const message = event.data;
  if (message.type === 'ready') {
    state.params = message.params;
    buildControls();
    $('status').textContent = 'Drop a picture to start.';
    $('mode').textContent = message.threaded ? `Rendering on ${message.threads} threads.`
      : 'Rendering on one thread (serve the page cross-origin isolated for more).';
    document.body.dataset.ready = 'true';
  } else if (message.type === 'frame' || message.type === 'bench' || message.type === 'error') {
    const waiter = state.waiting.get(message.id);
    if (message.type === 'error' && !waiter) showError(message.message);
    if (!waiter) return;
    state.waiting.delete(message.id);
    if (message.type === 'error') waiter.reject(new Error(message.message)); else waiter.resolve(message);
  }
};
worker.onerror = (event) => showError(`the effect could not start: ${event.message}`);
worker.postMessage({ type: 'init', threaded: self.crossOriginIsolated === true });

$('pick-a').addEventListener('change', () => setPicture('a', $('pick-a').files[0]));
$('pick-b').addEventListener('change', () => setPicture('b', $('pick-b').files[0]));
$('clear-b').addEventListener('click', () => { $('pick-b').value = ''; setPicture('b', null); });
$('depth').addEventListener('change', () => requestFrame(false));
$('quality').addEventListener('change', () => requestFrame(false));
$('save').addEventListener('click', save);

const drop = $('drop');
drop.addEventListener('dragover', (event) => { event.preventDefault(); drop.classList.add('over'); });
drop.addEventListener('dragleave', () => drop.classList.remove('over'));
drop.addEventListener('drop', async (event) => {
  event.preventDefault();
  drop.classList.remove('over');
  const files = [...event.dataTransfer.files];
  if (files[0]) await setPicture('a', files[0]);
  if (files[1]) await setPicture('b', files[1]);
});

// The centre is set by clicking or dragging on the picture.
const canvas = $('frame');
function pointAt(event, live) {
  if (!state.point || !state.a || !state.point.param || canvas.width === 0) return;
  const box = canvas.getBoundingClientRect();
  const px = Math.round(((event.clientX - box.left) / box.width) * 1000) / 10;
  const py = Math.round(((event.clientY - box.top) / box.height) * 1000) / 10;
  state.point.x.value = px;
  state.point.y.value = py;
  state.values[state.point.param.name] = { percent: [px, py] };
  requestFrame(live);
}
canvas.addEventListener('pointerdown', (event) => { canvas.setPointerCapture(event.pointerId); pointAt(event, true); });
canvas.addEventListener('pointermove', (event) => { if (canvas.hasPointerCapture(event.pointerId)) pointAt(event, true); });
canvas.addEventListener('pointerup', (event) => pointAt(event, false));

// For tests and scripts: the frame of a setting, as the worker renders it.
window.raycurtain = {
  render: (request) => send({ values: {}, workBits: 8, quality: 1, downsample: 1, overB: state.b !== null, ...request }),
  bench: (request) => new Promise((resolve, reject) => {
    const requestId = state.nextId++;
    state.waiting.set(requestId, { resolve, reject });
    worker.postMessage({ type: 'bench', id: requestId, values: {}, workBits: 8, quality: 1, downsample: 1, ...request });
  }),
  setPicture,
  state,
};
