// The phone build's way to the application: the same C++ application,
// compiled to WebAssembly, runs in this page. An event is a call into the
// module and comes back with the answer POST /api/events would have given;
// screens the application's run loop makes later (timers, the backend's
// answers, the position, the page going to the background) come through
// onScreen. The settings are the file settings.json beside the page, which
// whoever hosts the page may replace.

// The application's code, compiled as it arrives; a host that sends .wasm
// under another type than application/wasm gets it compiled whole.
async function compileModule(url) {
  const fetched = async () => {
    const answer = await fetch(url, { credentials: 'same-origin' });
    if (!answer.ok) throw new Error(`lardera.wasm could not be read (HTTP ${answer.status})`);
    return answer;
  };
  if (typeof WebAssembly.compileStreaming === 'function') {
    try {
      return await WebAssembly.compileStreaming(fetched());
    } catch (e) {
      if (!(e instanceof TypeError)) throw e;
    }
  }
  return WebAssembly.compile(await (await fetched()).arrayBuffer());
}

export class ModuleTransport {
  constructor(hooks) {
    this.hooks = hooks;
    this.module = null;
    // A page on its way out (a reload, another address; not one kept for
    // the back button) is never shown again: the application still hears
    // that it went to the background, but the screen it answers with is not
    // drawn. Drawing it would hold up the next page's start.
    this.leaving = false;
    window.addEventListener('pagehide', (e) => {
      if (!e.persisted) this.leaving = true;
    });
    // The module and the settings start loading as soon as the page knows
    // its transport, side by side with the rest of the page's start; the
    // application's code is compiled while its glue (lardera.js) loads.
    performance.mark('lardera:module-loading');
    const compiled = compileModule(new URL('lardera.wasm', document.baseURI).href);
    compiled.catch(() => {});
    this.loading = import(new URL('lardera.js', document.baseURI).href).then(({ default: createLardera }) =>
      new Promise((resolve, reject) => {
        createLardera({
          locateFile: (name) => new URL(name, document.baseURI).href,
          print: (line) => console.log(line),
          printErr: (line) => console.warn(line),
          instantiateWasm(imports, receive) {
            compiled.then((code) => WebAssembly.instantiate(code, imports)).then((instance) => receive(instance), reject);
            return {};
          },
        }).then(resolve, reject);
      }));
    this.loading.catch(() => {});
    this.settings = fetch('settings.json');
    this.settings.catch(() => {});
  }

  get link() {
    return this.module ? 'module' : 'none';
  }

  assetURL(name) {
    return `assets/${encodeURIComponent(name)}.svg`;
  }

  async start() {
    let settings;
    try {
      const answer = await this.settings;
      if (!answer.ok) return `settings.json beside this page could not be read (HTTP ${answer.status})`;
      settings = await answer.text();
    } catch (e) {
      return `settings.json beside this page could not be read: ${e.message}`;
    }
    let module;
    try {
      module = await this.loading;
    } catch (e) {
      return `Lardera could not be loaded in this browser: ${e.message ?? e}`;
    }
    performance.mark('lardera:module-loaded');
    const error = module.start(settings);
    performance.mark('lardera:module-started');
    if (error) return error;
    this.module = module;
    // The module follows the page's visibility by itself (background while
    // hidden, active again when shown); its screens come through onScreen.
    module.onScreen((text) => {
      if (!this.leaving) this.hooks.screen(JSON.parse(text));
    });
    this.refresh();
    return '';
  }

  async send(event) {
    return this.sendText(JSON.stringify(event));
  }

  // One event as text, exactly as a POST /api/events body would carry it.
  sendText(text) {
    if (!this.module) return null;
    return JSON.parse(this.module.apply(text));
  }

  async screen() {
    return this.module ? JSON.parse(this.module.screen()) : null;
  }

  async refresh() {
    if (this.module) this.hooks.screen(JSON.parse(this.module.screen()));
  }

  // The module's linear memory: it only grows, so it is the peak so far.
  memoryBytes() {
    return this.module?.HEAPU8?.byteLength ?? this.module?.wasmMemory?.buffer.byteLength ?? null;
  }

  async console(since = 0) {
    return this.module ? JSON.parse(this.module.console(since)) : null;
  }
}
