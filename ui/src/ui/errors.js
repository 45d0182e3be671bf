// The one sink for unexpected failures: in self-test it ends the run with a report; otherwise a
// short line in the start-up error box, which a click hides again.
import { cut } from './safe.js';

export function failure_message(value) {
  if (value instanceof Error) return `${value.message} ${value.stack ?? ''}`;
  return String(value);
}

export function make_error_reporter({ test, call, doc = document }) {
  const box = doc.getElementById('startupError');
  box?.addEventListener('click', () => {
    box.hidden = true;
  });
  return function report_ui_error(value) {
    const message = failure_message(value);
    if (test) {
      call('finish_test', { report: { error: message } }).catch(() => {});
      return;
    }
    if (!box) return;
    box.textContent = `Не вдалося виконати дію. ${cut(message, 180)}`;
    box.hidden = false;
  };
}
