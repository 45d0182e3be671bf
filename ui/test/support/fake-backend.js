// A stand-in for the launcher's backend: all 22 commands with the argument decoding of the real
// command layer, answers a test can set, failures, delays and held answers, and a log of calls.
//
// install_fake_backend(scope, options) installs scope.__KD_INVOKE__ (the bridge the page uses) and
// scope.__KD_FAKE__ (the handle tests drive). It is self-contained, so browser tests can hand it to
// page.addInitScript and run it before the page's own script.
export function install_fake_backend(scope, options = {}) {
  const clone = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));
  const now = () => (scope.performance ? scope.performance.now() : Date.now());

  const snapshot = (fields) => ({
    bytes: 0,
    busy: false,
    changed: 0,
    current: '',
    files: 0,
    fraction: 0,
    gamePid: 0,
    initial: false,
    message: '',
    missing: 0,
    n: 0,
    names: [],
    online: false,
    pending: false,
    requiredSpace: 0,
    root: '/games/Kestrova',
    serial: 1,
    speed: 0,
    state: 'ready',
    total: 0,
    ...fields,
  });

  const state = {
    selfTest: false,
    tray: { auto: false, available: true, error: 0, hidden: false, hook: true, notices: 0, shell: true },
    places: [],
    client: snapshot({}),
    // the state each accepted flow action moves to; a function gets (fake, args) and returns fields
    flow: {
      check: { state: 'checking', busy: true },
      cancel: { state: 'error', busy: false, message: 'cancelled' },
      pause: { state: 'paused', busy: true },
      resume: { state: 'download', busy: true },
      download: { state: 'connect', busy: true },
      play: { state: 'launch', busy: true },
      configure: { state: 'connect', busy: true },
      // switch_mod: a started switch re-checks the folder; null: refused, the snapshot unchanged
      switch: { state: 'checking', busy: true },
    },
    monitor: { x: 0, y: 0, width: 1920, height: 1040, scale: 1 },
    window: { x: 0, y: 0, width: 0, height: 0, shown: false, minimized: false },
    site: null,
    release: { available: false, history: [], notes: '', required: false, size: 0, verified: true, version: '1.0.3' },
    mods: { packages: [] },
    gameOptions: {
      error: '',
      fields: {
        GamePlayViewportX: '1280',
        GamePlayViewportY: '720',
        ModelDetail: '0',
        MusicVolume: '1',
        PawnShadow: 'True',
        RenderDeco: 'True',
        SoundVolume: '1',
        StartupFullScreen: 'False',
        TextureDetail: '0',
        UseTrilinear: 'True',
      },
      lang: 'uk',
    },
    folder: null,
    report: true,
    progress: 0,
    rate: { mib: 0, workers: 0 },
    preferences: { language: 0, close: true, after: true },
    ...clone(options.state ?? {}),
  };

  const fake = {
    state,
    calls: [],
    fail: { ...(options.fail ?? {}) },
    delay: { ...(options.delay ?? {}) },
    held: {},
    finished: [],
    opened: [],
    snapshot,
  };

  // Argument decoding as the command layer does it: exact keys, exact JSON types.
  const TYPES = {
    text: (v) => typeof v === 'string',
    u32: (v) => Number.isInteger(v) && v >= 0 && v <= 4294967295,
    size: (v) => Number.isInteger(v) && v >= 0,
    bool: (v) => typeof v === 'boolean',
    json: () => true,
    map: (v) => v !== null && typeof v === 'object' && !Array.isArray(v) && Object.values(v).every((x) => typeof x === 'string'),
  };
  const ARGS = {
    window_action: [['action', 'text']],
    open_link: [['href', 'text']],
    finish_test: [['report', 'json']],
    open_client: [],
    client_places: [],
    download_rate: [['mib', 'u32'], ['workers', 'size?']],
    inspect_tray: [['action', 'text']],
    autostart: [['enable', 'bool']],
    tray_status: [],
    preferences: [['language', 'u32'], ['close', 'bool'], ['after', 'bool']],
    layout_window: [['compact', 'bool'], ['initial', 'bool']],
    game_options: [['changes', 'map?'], ['lang', 'text?'], ['root', 'text']],
    switch_mod: [['id', 'text'], ['version', 'u32'], ['enable', 'bool'], ['root', 'text']],
    client_flow: [['action', 'text'], ['root', 'text']],
    launcher_ready: [],
    launcher_progress: [],
    choose_folder: [],
    mod_catalog: [],
    export_report: [],
    launcher_apply: [['version', 'text']],
    launcher_check: [],
    website: [['language', 'text']],
  };

  function decode(name, args) {
    const object = args !== null && typeof args === 'object' ? args : {};
    for (const [key, spec] of ARGS[name]) {
      const optional = spec.endsWith('?');
      const type = TYPES[optional ? spec.slice(0, -1) : spec];
      const value = object[key];
      if (optional && (value === undefined || value === null)) continue;
      if (value === undefined || !type(value)) throw `invalid args \`${key}\` for command \`${name}\``;
    }
    return object;
  }

  function flow(args) {
    const client = state.client;
    if (args.action === 'init' || args.action === 'read') return clone(client);
    const step = Object.prototype.hasOwnProperty.call(state.flow, args.action) ? state.flow[args.action] : null;
    if (!step) return clone(client);
    const fields = typeof step === 'function' ? step(fake, args) : step;
    state.client = snapshot({ ...client, ...fields, serial: client.serial + 1 });
    return clone(state.client);
  }

  function layout(args) {
    const [bw, bh] = args.compact ? [650, 890] : [1240, 748];
    const m = state.monitor;
    if (!m) {
      state.window.shown = state.window.shown || args.initial;
      return [0, 0];
    }
    const rw = m.width - 24 < 2 ? 1 : m.width - 24;
    const rh = m.height - 24 < 2 ? 1 : m.height - 24;
    const k = Math.min(m.scale, rw / bw, rh / bh);
    const w = Math.round(bw * k);
    const h = Math.round(bh * k);
    Object.assign(state.window, { width: w, height: h });
    if (args.initial) state.window.shown = true;
    // a browser test may follow the window's new size with the page's viewport
    if (typeof scope.__kdResizeWindow === 'function') scope.__kdResizeWindow(w, h);
    return [w, h];
  }

  const COMMANDS = {
    window_action: (a) => {
      if (!['drag', 'close', 'minimize'].includes(a.action)) throw 'Unknown window command';
      if (a.action === 'minimize') state.window.minimized = true;
      return null;
    },
    open_link: (a) => {
      let url;
      try {
        url = new URL(a.href);
      } catch {
        throw 'Invalid URL';
      }
      if (state.selfTest || url.protocol !== 'https:') throw 'Unsupported address';
      fake.opened.push(url.href);
      return null;
    },
    finish_test: (a) => {
      if (!state.selfTest) throw 'Self-test only';
      fake.finished.push(a.report);
      return null;
    },
    open_client: () => {
      if (state.selfTest) throw 'test';
      return null;
    },
    client_places: () => (state.selfTest ? [] : clone(state.places)),
    download_rate: (a) => {
      if (a.workers !== undefined && a.workers !== null) state.rate.workers = Math.min(a.workers, 8);
      state.rate.mib = Math.min(a.mib, 1000);
      return null;
    },
    inspect_tray: (a) => {
      if (!state.selfTest) throw 'Self-test only';
      const answers = { menu: 8, play: 1, check: 1, settings: 1, hide: 1, restore: 1 };
      if (!(a.action in answers)) throw 'Unsupported';
      // Like the backend, the tray's commands and hiding reach the page through its hook.
      const hook = { play: 'play', check: 'check', settings: 'settings', hide: 'hide', restore: 'open' }[a.action];
      if (hook && typeof scope.kdTray === 'function') setTimeout(() => scope.kdTray(hook), 0);
      if (a.action === 'hide') state.tray.hidden = true;
      if (a.action === 'restore') state.tray.hidden = false;
      return answers[a.action];
    },
    autostart: (a) => {
      if (state.selfTest) throw 'Autostart disabled in test';
      state.tray.auto = a.enable;
      return a.enable;
    },
    tray_status: () => clone(state.tray),
    preferences: (a) => {
      state.preferences = { language: Math.min(a.language, 2), close: a.close, after: a.after };
      return state.tray.available;
    },
    layout_window: layout,
    // a write (lang or changes present) lands in the answered options, as the real file would
    game_options: (a) => {
      const options = state.gameOptions;
      if (typeof a.lang === 'string') {
        if (!['uk', 'en', 'ru'].includes(a.lang)) throw 'badPref';
        options.lang = a.lang;
      }
      if (a.changes && options.fields) Object.assign(options.fields, a.changes);
      return clone(options);
    },
    switch_mod: (a) => flow({ action: 'switch', root: a.root }),
    client_flow: flow,
    launcher_ready: () => null,
    launcher_progress: () => state.progress,
    choose_folder: () => (state.selfTest ? null : state.folder),
    mod_catalog: () => clone(state.mods),
    export_report: () => (state.selfTest ? false : state.report),
    launcher_apply: () => {
      if (state.selfTest) throw 'test';
      return null;
    },
    launcher_check: () => clone(state.release),
    website: (a) => {
      const site = state.site;
      const content = site && typeof site === 'object' && a.language in site && !('server' in site) ? site[a.language] : site;
      if (!content) throw 'website';
      return clone(content);
    },
  };

  // Holds the answers of one command until release(name) lets them through.
  fake.hold = (name) => {
    fake.held[name] = fake.held[name] ?? [];
  };
  fake.release = (name) => {
    const waiting = fake.held[name] ?? [];
    delete fake.held[name];
    for (const go of waiting) go();
  };
  fake.count = (name) => fake.calls.filter((call) => call.name === name).length;
  fake.names = () => fake.calls.map((call) => call.name);

  fake.invoke = (name, args) => {
    const call = { name, args: clone(args), at: now() };
    fake.calls.push(call);
    return new Promise((resolve, reject) => {
      const answer = () => {
        call.answeredAt = now();
        try {
          if (!Object.prototype.hasOwnProperty.call(COMMANDS, name)) throw `Command ${name} not found`;
          const decoded = decode(name, args);
          if (Object.prototype.hasOwnProperty.call(fake.fail, name)) throw fake.fail[name];
          resolve(COMMANDS[name](decoded));
        } catch (failure) {
          reject(failure);
        }
      };
      const later = () => {
        const ms = fake.delay[name];
        if (ms > 0) scope.setTimeout(answer, ms);
        else answer();
      };
      if (fake.held[name]) fake.held[name].push(later);
      else later();
    });
  };

  for (const name of options.hold ?? []) fake.hold(name);
  for (const [key, value] of Object.entries(options.globals ?? {})) scope[key] = value;
  scope.__KD_FAKE__ = fake;
  scope.__KD_INVOKE__ = fake.invoke;
  return fake;
}
