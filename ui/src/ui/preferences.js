// What the backend must know of the interface's choices: the language for the tray texts and the
// two tray switches. The answer says whether the tray icon exists.
export function send_preferences(ui) {
  return ui
    .call('preferences', { language: ui.prefs.language, close: ui.prefs.closeTray, after: ui.prefs.playTray })
    .then((available) => {
      ui.tray.available = available === true;
    })
    .catch(ui.error);
}

export function send_download_rate(ui) {
  return ui.call('download_rate', { mib: ui.prefs.rate, workers: ui.prefs.workers });
}
