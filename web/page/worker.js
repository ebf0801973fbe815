// Renders in a Worker so the page never blocks: one effect instance, kept
// while the page is open, so a still picture's area tables are summed once.
// Messages in:  {type:'init', threaded}
//               {type:'picture', slot:'a'|'b', width, height, bits, pixels} (pixels null clears B)
//               {type:'render', id, values, workBits, quality, downsample, overB}
//               {type:'bench', id, width, height, values, workBits, quality, frames}
// Messages out: {type:'ready', params, threads, threaded}
//               {type:'frame', id, width, height, bits, pixels, ms, params}
//               {type:'bench', id, ms: [...]}, {type:'error', id, message}

let api = null;
let instance = 0;
let threaded = false;
let types = {};  // parameter name -> its type, from the registration
const pictures = { a: null, b: null };  // { width, height, bits, ptr }

function heap() {
  // Threads and memory growth: the buffer behind the views can change, so
  // take the memory's current one.
  return (api.wasmMemory || api.HEAPU8).buffer;
}

function cstr(text) {
  const bytes = api.lengthBytesUTF8(text) + 1;
  const ptr = api._malloc(bytes);
  api.stringToUTF8(text, ptr, bytes);
  return ptr;
}

function params() {
  return JSON.parse(api.UTF8ToString(api._zt_params_json(instance)));
}

function fail(id, message) {
  self.postMessage({ type: 'error', id, message });
}

async function init(wantThreads) {
  threaded = wantThreads && self.crossOriginIsolated === true;
  const name = threaded ? 'raycurtain-wasm-mt.js' : 'raycurtain-wasm.js';
  importScripts(name);
  api = await self.createRaycurtain({
    mainScriptUrlOrBlob: name,
    locateFile: (file) => new URL(file, self.location.href).href,
    print: (text) => console.log(text),
    printErr: (text) => console.warn(text),
  });
  instance = api._zt_create(0);
  if (!instance) throw new Error('the effect could not be started');
  const registered = params();
  types = Object.fromEntries(registered.map((p) => [p.name, p.type]));
  self.postMessage({ type: 'ready', params: registered, threads: api._zt_threads(instance), threaded });
}

function setPicture(slot, message) {
  const old = pictures[slot];
  if (old) api._free(old.ptr);
  pictures[slot] = null;
  if (!message.pixels) return;
  const source = message.bits === 16 ? new Uint8Array(message.pixels.buffer, message.pixels.byteOffset,
    message.pixels.byteLength) : message.pixels;
  const ptr = api._malloc(source.byteLength);
  if (!ptr) throw new Error('not enough memory for the picture');
  new Uint8Array(heap(), ptr, source.byteLength).set(source);
  pictures[slot] = { width: message.width, height: message.height, bits: message.bits, ptr };
}

// Sets every value the page sends: the page always sends the whole state,
// so a value left out keeps what it was.
function apply(values) {
  for (const [name, value] of Object.entries(values || {})) {
    const text = cstr(name);
    let code;
    if (types[name] === 'color') {
      code = api._zt_set_color(instance, text, value[0], value[1], value[2]);
    } else if (types[name] === 'point') {
      code = api._zt_set_point(instance, text, value[0], value[1]);
    } else {
      code = api._zt_set_number(instance, text, Number(value));
    }
    api._free(text);
    if (code !== 0) throw new Error(`${name}: ${api.UTF8ToString(api._zt_last_error(instance))}`);
  }
}

function render(message) {
  const a = pictures.a;
  if (!a) throw new Error('no picture');
  const b = message.overB && pictures.b && pictures.b.width === a.width && pictures.b.height === a.height
    ? pictures.b : null;
  apply(message.values);
  const down = message.downsample || 1;
  const width = Math.ceil(a.width / down), height = Math.ceil(a.height / down);
  const bytes = width * height * 4 * (message.workBits === 16 ? 2 : 1);
  const out = api._malloc(bytes);
  if (!out) throw new Error('not enough memory for the frame');
  const start = performance.now();
  const code = api._zt_render(instance, a.ptr, b ? b.ptr : 0, a.width, a.height, a.bits, message.workBits,
    message.quality, down, out);
  const ms = performance.now() - start;
  if (code !== 0) {
    api._free(out);
    throw new Error(api.UTF8ToString(api._zt_last_error(instance)));
  }
  const copy = new Uint8Array(bytes);
  copy.set(new Uint8Array(heap(), out, bytes));
  api._free(out);
  const pixels = message.workBits === 16 ? new Uint16Array(copy.buffer) : copy;
  return { width, height, bits: message.workBits, pixels, ms };
}

self.onmessage = async (event) => {
  const message = event.data;
  try {
    if (message.type === 'init') {
      await init(message.threaded);
    } else if (message.type === 'picture') {
      setPicture(message.slot, message);
    } else if (message.type === 'render') {
      const frame = render(message);
      self.postMessage({ type: 'frame', id: message.id, ...frame, params: params() }, [frame.pixels.buffer]);
    } else if (message.type === 'bench') {
      const times = [];
      for (let i = 0; i < message.frames; i++) times.push(render(message).ms);
      self.postMessage({ type: 'bench', id: message.id, ms: times });
    }
  } catch (error) {
    fail(message.id, error && error.message ? error.message : String(error));
  }
};
