// The general settings page: look, language, 3D frame rate, motion, and the tray block.
import { LANGUAGE_NAMES, text } from '../texts.js';
import { write_flag, write_value } from '../store.js';
import { check_box, el, hint, labelled, select } from './dom.js';
import { open_panel } from './panel.js';
import { apply_theme_prefs } from './theme.js';
import { set_language } from './language.js';
import { send_preferences } from './preferences.js';
import { show_settings } from './hub.js';

const COLORS = ['gold', 'green', 'red'];

function tray_help(ui) {
  return text(ui.tray.available ? 'trayHelp' : 'trayMissing');
}

function tray_block(ui) {
  const help = el('p', { id: 'trayHelp', className: 'hint', role: 'status', text: tray_help(ui) });
  const tray_switch = (id, flag) => {
    const toggle = check_box(id, text(id), ui.prefs[flag], (on) => {
      ui.prefs[flag] = on;
      write_flag(flag, on);
      send_preferences(ui);
    });
    toggle.box.disabled = ui.tray.available !== true;
    return toggle.row;
  };
  // the box always ends showing the real autostart state, so a refusal un-ticks it
  const boot = check_box('bootTray', text('bootTray'), ui.tray.auto === true, (on) => {
    boot.box.disabled = true;
    ui.call('autostart', { enable: on })
      .then(
        (state) => {
          ui.tray.auto = state === true;
          help.textContent = tray_help(ui);
        },
        () => {
          help.textContent = text('autoError');
        },
      )
      .finally(() => {
        boot.box.checked = ui.tray.auto === true;
        boot.box.disabled = false;
      });
  });
  return el('fieldset', { className: 'trayPrefs' }, el('legend', { text: text('trayTitle') }), tray_switch('closeTray', 'closeTray'), tray_switch('playTray', 'playTray'), boot.row, help);
}

export function show_general_page(ui) {
  const theme = select('theme', COLORS.map((color) => [color, text(color)]), ui.prefs.color, {
    on: {
      change: () => {
        ui.prefs.color = theme.value;
        write_value('progressColor', theme.value);
        apply_theme_prefs(ui);
      },
    },
  });
  const language = select('language', LANGUAGE_NAMES.map((name, index) => [index, name]), ui.prefs.language, {
    on: {
      change: () => {
        set_language(ui, Number(language.value));
        show_settings(ui, 'general');
        document.getElementById('language').focus();
      },
    },
  });
  const rate = select('frameRate', [[0, text('adaptive')], [15, text('ecoRate')], [30, '30 FPS'], [60, '60 FPS']], ui.prefs.adaptive ? 0 : ui.prefs.fps, {
    on: {
      change: () => {
        ui.prefs.adaptive = rate.value === '0';
        ui.fps = ui.prefs.adaptive ? 30 : Number(rate.value);
        ui.prefs.fps = ui.fps;
        write_value('fps', rate.value);
        apply_theme_prefs(ui);
      },
    },
  });
  const motion = check_box('motion', text('motion'), ui.prefs.still, (on) => {
    ui.prefs.still = on;
    write_flag('still', on);
    apply_theme_prefs(ui);
  });

  open_panel('settings', [
    labelled(text('theme'), theme),
    labelled(text('lang'), language),
    labelled(text('frameRate'), rate),
    motion.row,
    tray_block(ui),
    hint(text('note')),
  ]);
}
