// What runs when the page's script loads: the window-tools bar, the document listeners and the
// controller, whose fatal failure leaves the launch screen with a fixed message.
import { make_error_reporter } from './errors.js';
import { render_window_tools } from './window-tools.js';
import { install_document_listeners } from './listeners.js';
import { run_launcher_ui } from './controller.js';
import { FATAL_TEXT } from './launch.js';

export function bootstrap(call, doc = document) {
  const test = Boolean(doc.defaultView.__KD_TEST__);
  const error = make_error_reporter({ test, call, doc });
  const send = (action) => call('window_action', { action }).catch(error);
  doc.getElementById('launchMin').addEventListener('click', () => send('minimize'));
  doc.getElementById('launchClose').addEventListener('click', () => send('close'));
  render_window_tools(doc.getElementById('windowTools'), send);
  install_document_listeners({ send, call, error, doc });

  const layout = (compact, initial) => call('layout_window', { compact, initial });
  return run_launcher_ui({ test, call, error, layout, doc }).then(
    (findings) => {
      if (test) return call('finish_test', { report: { ok: true, ...findings } }).catch(error);
      return undefined;
    },
    (failure) => {
      if (!test) {
        const line = doc.getElementById('launchStep');
        if (line) line.textContent = FATAL_TEXT;
      }
      error(failure);
    },
  );
}
