// The preview page. Every control is built from /api/description, which the
// server makes from the parameters the module registers; nothing here knows
// the effect. Each change sends the whole setting as a query. Frames are
// coalesced: one frame request is open at a time and, when it returns, the
// newest setting is sent, so a frame never replaces a newer one. The whole
// setting is also the page's own address (?token=...&completion=40&...), read
// back on load, so it can be bookmarked, shared and reloaded. With clips the
// scrubber is the timeline's frame and "Completion" follows it.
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
  frame: 0,            // the timeline's output frame, with clips
  token: new URLSearchParams(location.search).get('token') || '',
  id: (crypto.randomUUID ? crypto.randomUUID() : String(Math.random()).slice(2) + String(Date.now())),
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
  const timeline = page.description.timeline;
  if (timeline) q.set(timeline.key, String(page.frame));
  for (const p of page.description.params) {
    if (page.values.has(p.option)) q.set(p.option, page.values.get(p.option));
  }
  return q.toString();
}

// Every API call carries the token of the page's address and the page's id
// (the server keeps an effect instance per page).
function api(path) {
  return fetch(path, { cache: 'no-store', headers: { 'X-Raycurtain-Token': page.token, 'X-Raycurtain-Page': page.id } });
}

// The setting in the address bar, so that reloading or sharing it keeps it.
function showInAddress() {
  const q = new URLSearchParams();
  if (page.token) q.set('token', page.token);
  for (const [k, v] of new URLSearchParams(query())) {
    const defaults = page.description.host.defaults;
    const name = Object.keys(page.description.host.keys).find((n) => page.description.host.keys[n] === k);
    if (name && String(defaults[name]) === v) continue;
    q.set(k, v);
  }
  history.replaceState(null, '', '?' + q.toString());
}

// The setting of the address the page was opened with; values the server
// refuses show its message, as any other bad value does.
function readAddress() {
  const given = new URLSearchParams(location.search);
  const host = page.description.host;
  for (const [name, key] of Object.entries(host.keys)) {
    if (!given.has(key)) continue;
    page.host[key] = given.get(key);
    const select = $('host-' + name);
    if (select) select.value = given.get(key);
  }
  const timeline = page.description.timeline;
  if (timeline && given.has(timeline.key)) {
    const f = Math.round(Number(given.get(timeline.key)));
    if (Number.isFinite(f)) page.frame = Math.min(timeline.frames - 1, Math.max(0, f));
  }
  for (const p of page.description.params) {
    if (timeline && p.option === page.description.animated) continue;  // the frame sets it
    if (given.has(p.option) && page.controls.has(p.option)) setValue(p, given.get(p.option), { fromUser: false });
  }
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
  const range = el('input', { type: 'range', id: 'param-' + p.option, min: p.sliderMin, max: p.sliderMax, step: sliderStep(p.sliderMin, p.sliderMax), 'data-role': 'range', title: p.description });
  const number = el('input', { type: 'number', min: p.validMin, max: p.validMax, step: 'any', 'data-role': 'number', 'aria-label': p.name + ' value', title: p.description });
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
  // A dial the keyboard can turn: arrows by a degree, with Shift by 15.
  svg.setAttribute('tabindex', '0');
  svg.setAttribute('role', 'slider');
  svg.setAttribute('aria-valuemin', '0');
  svg.setAttribute('aria-valuemax', '360');
  svg.setAttribute('id', 'param-' + p.option + '-dial');
  svg.addEventListener('keydown', (e) => {
    const step = { ArrowRight: 1, ArrowUp: 1, ArrowLeft: -1, ArrowDown: -1 }[e.key];
    if (step === undefined || svg.classList.contains('off')) return;
    e.preventDefault();
    setValue(p, numberText(Number(currentText(p)) + step * (e.shiftKey ? 15 : 1)));
  });
  const circle = document.createElementNS(svg.namespaceURI, 'circle');
  circle.setAttribute('r', '17');
  const hand = document.createElementNS(svg.namespaceURI, 'line');
  hand.setAttribute('x1', '0'); hand.setAttribute('y1', '0'); hand.setAttribute('x2', '0'); hand.setAttribute('y2', '-14');
  svg.append(circle, hand);
  // The label names the number field (an SVG dial cannot be labelled).
  const number = el('input', { type: 'number', id: 'param-' + p.option, step: 'any', min: -32767, max: 32767, 'data-role': 'number', title: p.description });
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
  function show(text) { number.value = text; svg.setAttribute('aria-valuenow', text); hand.setAttribute('transform', 'rotate(' + Number(text) + ')'); }
  return { show, elements: [svg, number] };
}

function buildCheckbox(p, inputs) {
  const box = el('input', { type: 'checkbox', id: 'param-' + p.option, 'data-role': 'check', title: p.description });
  box.addEventListener('change', () => setValue(p, box.checked ? 'on' : 'off'));
  inputs.append(box);
  return { show(text) { box.checked = text === 'on'; }, elements: [box] };
}

function buildPopup(p, inputs) {
  const select = el('select', { id: 'param-' + p.option, 'data-role': 'select', title: p.description });
  p.choices.forEach((c, i) => select.append(el('option', { value: c, text: c, title: (p.choiceDescriptions || [])[i] || null })));
  select.addEventListener('change', () => setValue(p, select.value));
  inputs.append(select);
  return { show(text) { select.value = text; }, elements: [select] };
}

function buildColour(p, inputs) {
  const picker = el('input', { type: 'color', id: 'param-' + p.option, 'data-role': 'color', title: p.description });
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
  const x = el('input', { type: 'number', id: 'param-' + p.option, step: 'any', min: -32767, max: 32767, 'data-role': 'x', title: p.description });
  const y = el('input', { type: 'number', step: 'any', min: -32767, max: 32767, 'data-role': 'y', 'aria-label': p.name + ' y', title: p.description });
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
    const inputs = el('div', { class: 'inputs' });
    // The label names the control it is for: clicking it focuses that control.
    const label = el('label', { class: 'name', for: 'param-' + p.option, text: p.name, title: p.description });
    const row = el('div', { class: 'param', 'data-option': p.option, 'data-kind': p.kind, 'data-name': p.name }, [label, inputs]);
    const control = build(p, inputs, row);
    const why = el('span', { class: 'hint why', hidden: '' });
    row.append(why);
    control.row = row;
    control.why = why;
    page.controls.set(p.option, control);
    control.show(defaultText(p));
    form.append(row);
  }
}

// ---- host settings ------------------------------------------------------------

const resolutionNames = { 1: 'full', 2: 'half', 3: 'third', 4: 'quarter' };
const hostTitles = {
  downsample: 'The host renders a proxy: the pictures box-averaged down, the effect told so (--downsample N --proxy)',
  quality: 'High, or draft as hosts ask for while scrubbing (--quality)',
  depth: 'The working depth: 8 or 16 bits per channel (--depth)',
};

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
    const select = el('select', { 'data-role': 'select', id: 'host-' + name, title: hostTitles[name] });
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

// Frame requests open at once: one, so that the newest setting goes next;
// two while clips play, so that fetching one overlaps rendering the next.
let framesOpen = 0, frameWanted = false, frameSeq = 0, shownSeq = 0, changeAt = null;
const frameLimit = () => (page.playing && page.description.timeline ? 2 : 1);
let stateOpen = false, stateWanted = false;

function changed() {
  if (changeAt === null) changeAt = performance.now();
  frameWanted = true;
  stateWanted = true;
  showInAddress();
  requestFrame();
  requestState();
}

// A hidden tab renders nothing; it catches up with its newest setting when
// it is shown again.
document.addEventListener('visibilitychange', () => {
  if (document.hidden) { if (page.playing) stop(); return; }
  requestFrame();
  requestState();
});

async function requestFrame() {
  if (framesOpen >= frameLimit() || !frameWanted || document.hidden) return;
  frameWanted = false;
  framesOpen += 1;
  const seq = ++frameSeq;
  const since = changeAt;
  changeAt = null;
  const q = query();
  const sentAt = performance.now();
  try {
    const res = await api('/api/frame.rgba?' + q);
    if (res.status === 503) {
      // The server is at its memory or connection limit: the same frame again shortly.
      showStatus((await res.text()).trim() + ' (trying again)', true);
      if (!frameWanted) {
        changeAt = since;
        setTimeout(() => { frameWanted = true; requestFrame(); }, 1000);
      }
    } else if (!res.ok) {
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
        // Counted once the frame is painted, while the next request already
        // runs: playback never waits for the screen.
        requestAnimationFrame(() => {
          const now = performance.now();
          const s = page.stats;
          s.framesShown += 1;
          s.lastRenderMs = renderMs;
          s.lastFetchMs = fetchedAt - sentAt;
          s.lastDrawMs = drawnAt - fetchedAt;
          s.lastLatencyMs = since === null ? null : now - since;
          s.paintedQuery = q;
          const fps = playRate(now);
          s.lastShownAt = now;
          $('timing').textContent = 'render ' + renderMs.toFixed(1) + ' ms · ' + width + '×' + height +
            (s.lastLatencyMs === null ? '' : ' · on screen ' + s.lastLatencyMs.toFixed(0) + ' ms after the change') +
            (page.playing && fps ? ' · playing at ' + fps.toFixed(1) + ' fps' + (page.description.timeline ? ' of ' + page.description.timeline.fps.toFixed(2) : '') : '');
        });
        showStatus('', false);
      }
    }
  } catch (e) {
    showStatus('the preview server does not answer (' + e.message + ')', true);
    page.playing = false;
  } finally {
    framesOpen -= 1;
    if (page.playing && !page.description.timeline) advance();
    requestFrame();
  }
}

async function requestState() {
  if (stateOpen || !stateWanted || document.hidden) return;
  stateWanted = false;
  stateOpen = true;
  try {
    const q = query();
    const res = await api('/api/state?' + q);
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
  const animated = page.description.animated;
  for (const [option, on] of Object.entries(state.enabled)) {
    const control = page.controls.get(option);
    if (!control) continue;
    control.row.classList.toggle('disabled', !on);
    // Why it is off: the timeline animates Completion; for the others the
    // parameter's own description says which value sets it aside.
    const p = page.description.params.find((q) => q.option === option);
    control.why.hidden = on;
    control.why.textContent = on ? '' : option === animated && page.description.timeline
      ? 'set by the timeline: move the scrubber'
      : 'not used with these values. ' + (p.description || '');
    for (const e of control.elements) {
      if ('disabled' in e) e.disabled = !on;
      else e.classList.toggle('off', !on);
    }
  }
  $('command').value = state.command;
  $('command-note').textContent = state.note;
  $('whole').value = state.whole;
  $('whole-note').textContent = state.wholeNote;
  if (page.description.timeline && typeof state.completion === 'number') {
    page.controls.get(animated)?.show(numberText(state.completion));
  }
  if (page.description.timeline) showScrubber(state.part);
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

function showScrubber(part) {
  const timeline = page.description.timeline;
  if (timeline) {
    $('scrubber').value = String(page.frame);
    const seconds = page.frame / timeline.fps;
    $('scrubber-value').textContent = 'frame ' + page.frame + ' / ' + (timeline.frames - 1) + ' · ' + seconds.toFixed(2) + ' s' +
      (part ? ' · ' + (part === 'transition' ? 'transition' : part + ' alone') : '');
    $('scrubber').setAttribute('aria-valuetext', $('scrubber-value').textContent);
    return;
  }
  const p = animatedParam();
  if (!p) return;
  const text = currentText(p);
  $('scrubber').value = text;
  $('scrubber-value').textContent = text + ' %';
}

function buildTransport() {
  const timeline = page.description.timeline;
  const p = animatedParam();
  if (!p && !timeline) { $('transport').hidden = true; return; }
  const scrubber = $('scrubber');
  if (timeline) {
    // The output frames of the transition command's timeline.
    scrubber.min = 0;
    scrubber.max = timeline.frames - 1;
    scrubber.step = 1;
    scrubber.setAttribute('aria-label', 'Timeline');
    scrubber.title = 'The output frame: A alone, the transition, then B alone, as the transition command cuts them';
    $('play').title = 'Play at ' + timeline.rate + ' fps, dropping frames the machine cannot render in time';
    scrubber.addEventListener('input', () => { stop(); page.frame = Number(scrubber.value); showScrubber(); changed(); });
    const marks = $('marks');
    const f = timeline.frames - 1 || 1;
    marks.style.setProperty('--from', (timeline.head / f * 100) + '%');
    marks.style.setProperty('--to', ((timeline.head + timeline.transition - 1) / f * 100) + '%');
    marks.hidden = false;
  } else {
    scrubber.min = p.sliderMin;
    scrubber.max = p.sliderMax;
    scrubber.step = sliderStep(p.sliderMin, p.sliderMax);
    scrubber.setAttribute('aria-label', 'Scrubber');
    scrubber.title = p.description || '';
    scrubber.addEventListener('input', () => { stop(); setValue(p, numberText(Number(scrubber.value))); });
  }
  $('play').addEventListener('click', () => (page.playing ? stop() : play()));
  showScrubber();
}

let playStart = null, playFrom = 0, playShown = [], playTimer = null;

// The rate reached over the last second of playback.
function playRate(now) {
  if (!page.playing) return null;
  playShown.push(now);
  while (playShown.length && playShown[0] < now - 1000) playShown.shift();
  const rate = playShown.length > 1 ? (playShown.length - 1) * 1000 / (now - playShown[0]) : null;
  if (rate !== null) page.stats.playRate = rate;
  return rate;
}

function play() {
  const timeline = page.description.timeline;
  if (timeline) {
    if (page.frame >= timeline.frames - 1) page.frame = 0;
    playFrom = page.frame;
  } else {
    const p = animatedParam();
    if (Number(currentText(p)) >= p.sliderMax) setValue(p, numberText(p.sliderMin), { fromUser: false });
  }
  playStart = performance.now();
  playShown = [];
  page.playing = true;
  $('play').textContent = 'Pause';
  if (timeline) playTimer = setInterval(advance, 1000 / timeline.fps);
  changed();
}

function stop() {
  page.playing = false;
  clearInterval(playTimer);
  playTimer = null;
  $('play').textContent = 'Play';
}

// Clips play at their rate: a timer at that rate asks for the frame due
// now, and the request that is still waiting takes the newest, so frames
// the machine cannot keep up with are dropped, never shown late. Stills
// advance one slider step per frame, as fast as frames render.
function advance() {
  const timeline = page.description.timeline;
  if (timeline) {
    const due = playFrom + Math.floor((performance.now() - playStart) / 1000 * timeline.fps);
    if (due > timeline.frames - 1) { page.frame = timeline.frames - 1; showScrubber(); changed(); return stop(); }
    if (due === page.frame) return;
    page.frame = due;
    showScrubber();
    changed();
    return;
  }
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
  const copy = async (field, key) => {
    // The command of the frame on screen, even while a newer one renders.
    let text = $(field).value;
    const shown = page.lastFrame && page.lastFrame.query;
    if (shown !== null && shown !== undefined && shown !== document.body.dataset.stateQuery) {
      const res = await api('/api/state?' + shown);
      if (res.ok) text = (await res.json())[key];
    }
    try {
      await navigator.clipboard.writeText(text);
      showStatus('command copied', false);
    } catch {
      // Without clipboard access (a page not on this machine), select it.
      $(field).select();
      showStatus('press Ctrl+C to copy the selected command', false);
    }
  };
  $('copy').addEventListener('click', () => copy('command', 'command'));
  $('copy-whole').addEventListener('click', () => copy('whole', 'whole'));
  $('save').addEventListener('click', async () => {
    const res = await api('/api/frame.png?' + query());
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
    page.frame = 0;
    for (const p of page.description.params) page.controls.get(p.option).show(defaultText(p));
    placeMarker();
    showScrubber();
    changed();
  });
}

async function start() {
  const res = await api('/api/description');
  if (!res.ok) {
    // Most likely an address without its token (or of an earlier run).
    showStatus((await res.text()).trim(), true);
    return;
  }
  page.description = await res.json();
  const layer = page.description.layer;
  const name = (i) => i.name + (i.kind === 'still' ? '' : ' (' + i.kind + ', ' + i.frames + ' frames)');
  $('pictures').textContent = name(layer.a) + (layer.b ? ' over ' + name(layer.b) : ' (no B: a checkerboard shows alpha)') +
    ' · ' + layer.width + '×' + layer.height + ' · ' + layer.bits + '-bit' +
    (page.description.timeline ? ' · ' + page.description.timeline.frames + ' frames at ' + page.description.timeline.rate + ' fps' : '');
  const canvas = $('frame');
  canvas.width = layer.width;
  canvas.height = layer.height;
  // Enter in a field never submits (the page's policy allows no inline handlers).
  for (const form of document.querySelectorAll('form')) form.addEventListener('submit', (e) => e.preventDefault());
  buildParams();
  buildHost();
  buildTransport();
  readAddress();
  showScrubber();
  buildViewer();
  buildButtons();
  document.body.dataset.ready = 'yes';
  changed();
}

page.ready = start().catch((e) => showStatus('cannot start: ' + e.message, true));
