// The game options form over system/Option.ini: each key's control, how a file value shows in it,
// and the text sent for it. Only keys whose value differs from the baseline are sent.
import { text } from '../texts.js';
import { button, el, hint, labelled } from './dom.js';
import { own } from './safe.js';

const RESOLUTIONS = ['1024×768', '1280×720', '1280×800', '1366×768', '1600×900', '1920×1080', '1920×1200', '2560×1440', '3440×1440', '3840×2160'];

// How a kind of control shows a file value and which text it sends.
const KINDS = {
  size: { show: (control, value) => (control.value = value), read: (control) => control.value },
  flag: { show: (control, value) => (control.checked = value.toLowerCase() === 'true'), read: (control) => String(control.checked) },
  // ticked means detailed models, which the file writes as 0
  detail: { show: (control, value) => (control.checked = value === '0'), read: (control) => (control.checked ? '0' : '1') },
  index: {
    show: (control, value) => (control.selectedIndex = /^\d+$/.test(value) ? Number(value) : -1),
    read: (control) => String(control.selectedIndex),
  },
  volume: {
    show: (control, value) => {
      const share = Number(value);
      control.value = String(Number.isFinite(share) ? Math.min(100, Math.max(0, Math.round(share * 100))) : 100);
      control.dispatchEvent(new Event('input'));
    },
    read: (control) => String(Number(control.value) / 100),
  },
};

// key: [kind, default]
export const OPTION_FIELDS = new Map([
  ['GamePlayViewportX', ['size', '1280']],
  ['GamePlayViewportY', ['size', '720']],
  ['StartupFullScreen', ['flag', 'False']],
  ['TextureDetail', ['index', '0']],
  ['ModelDetail', ['detail', '0']],
  ['PawnShadow', ['flag', 'True']],
  ['RenderDeco', ['flag', 'True']],
  ['UseTrilinear', ['flag', 'True']],
  ['MusicVolume', ['volume', '1']],
  ['SoundVolume', ['volume', '1']],
]);

export const OPTION_DEFAULTS = Object.fromEntries([...OPTION_FIELDS].map(([key, [, value]]) => [key, value]));

function size_input(id, min, max, label) {
  return el('input', { id, type: 'number', label, attrs: { min: String(min), max: String(max), step: '1' } });
}

function flag(id, key) {
  const box = el('input', { id, type: 'checkbox' });
  return { control: box, row: el('label', { className: 'toggle' }, box, el('span', { text: text(key) })) };
}

function slider(id, key) {
  const shown = el('output', { className: 'percent' });
  const range = el('input', { id, type: 'range', attrs: { min: '0', max: '100', step: '1' } });
  range.addEventListener('input', () => (shown.textContent = `${range.value}%`));
  return { control: range, row: el('label', { className: 'slider' }, el('span', { text: text(key) }), range, shown) };
}

// Builds the form into `form`, filled from the file's fields; answers its save button and its
// changes, and commit() after a successful save.
export function build_option_form(form, fields) {
  const resolution = el('select', { id: 'resolution' });
  for (const entry of RESOLUTIONS) resolution.append(el('option', { value: entry, text: entry }));
  resolution.append(el('option', { value: 'custom', text: text('customRes') }));
  const width = size_input('GamePlayViewportX', 640, 16384, 'Width');
  const height = size_input('GamePlayViewportY', 480, 8640, 'Height');
  const custom = el('div', { id: 'customSize', className: 'pair' }, width, el('span', { text: '×' }), height);
  const texture = el('select', { id: 'TextureDetail' }, ...['high', 'mid', 'low'].map((key, index) => el('option', { value: String(index), text: text(key) })));
  const rows = {
    StartupFullScreen: flag('StartupFullScreen', 'fullscreen'),
    ModelDetail: flag('ModelDetail', 'models'),
    PawnShadow: flag('PawnShadow', 'shadows'),
    RenderDeco: flag('RenderDeco', 'decor'),
    UseTrilinear: flag('UseTrilinear', 'smooth'),
    MusicVolume: slider('MusicVolume', 'music'),
    SoundVolume: slider('SoundVolume', 'effects'),
  };
  const controls = { GamePlayViewportX: width, GamePlayViewportY: height, TextureDetail: texture };
  for (const [key, row] of Object.entries(rows)) controls[key] = row.control;

  const follow_resolution = () => {
    custom.hidden = resolution.value !== 'custom';
    if (resolution.value === 'custom') return;
    [width.value, height.value] = resolution.value.split('×');
  };
  resolution.addEventListener('change', follow_resolution);

  const fill = (values) => {
    for (const [key, [kind, fallback]] of OPTION_FIELDS) {
      const value = own(values, key) && typeof values[key] === 'string' ? values[key] : fallback;
      KINDS[kind].show(controls[key], value);
    }
    const size = `${width.value}×${height.value}`;
    resolution.value = RESOLUTIONS.includes(size) ? size : 'custom';
    follow_resolution();
  };
  const read = () => Object.fromEntries([...OPTION_FIELDS].map(([key, [kind]]) => [key, KINDS[kind].read(controls[key])]));

  const reset = button(text('resetPrefs'), { id: 'resetGame' });
  const save = button(text('savePrefs'), { id: 'saveGame', className: 'primary' });
  const actions = el('div', { className: 'pair' }, reset, save);
  form.replaceChildren(
    labelled(text('screen'), resolution),
    custom,
    rows.StartupFullScreen.row,
    labelled(text('texture'), texture),
    rows.ModelDetail.row,
    rows.PawnShadow.row,
    rows.RenderDeco.row,
    rows.UseTrilinear.row,
    rows.MusicVolume.row,
    rows.SoundVolume.row,
    actions,
  );

  fill(fields);
  let baseline = read();
  // after Defaults every key counts as changed, so saving writes all of them
  reset.addEventListener('click', () => {
    fill(OPTION_DEFAULTS);
    baseline = {};
    if (!form.querySelector('#restoreTip')) actions.before(hint(text('restoreTip'), { id: 'restoreTip' }));
  });

  return {
    save,
    changes: () => Object.fromEntries(Object.entries(read()).filter(([key, value]) => baseline[key] !== value)),
    commit: () => {
      baseline = read();
    },
  };
}
