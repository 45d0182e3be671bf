// The one modal dialog that every dialog of the interface reuses.
import { text } from '../texts.js';

export function panel(doc = document) {
  return doc.getElementById('panel');
}

export function panel_open(doc = document) {
  return panel(doc)?.open === true;
}

// Opening one dialog while another shows replaces it in place.
export function open_panel(titleKey, body, doc = document) {
  const dialog = panel(doc);
  dialog.classList.remove('preferences');
  doc.getElementById('panelTitle').textContent = text(titleKey);
  doc.getElementById('body').replaceChildren(...[].concat(body));
  if (!dialog.open) dialog.showModal();
}

export function close_panel(doc = document) {
  const dialog = panel(doc);
  if (dialog?.open) dialog.close();
}

function outside(dialog, event) {
  if (event.target !== dialog) return false;
  const box = dialog.getBoundingClientRect();
  return event.clientX < box.left || event.clientX > box.right || event.clientY < box.top || event.clientY > box.bottom;
}

// While the launcher's own update is applied the dialog must stay: neither the backdrop nor Escape
// closes it. Chromium closes a dialog after a repeated prevented `cancel` without user activation,
// so the Escape key itself is held back too.
export function bind_panel(ui, on_close, doc = document) {
  const dialog = panel(doc);
  doc.getElementById('dismiss').addEventListener('click', () => close_panel(doc));
  dialog.addEventListener('click', (event) => {
    if (!ui.applying && outside(dialog, event)) close_panel(doc);
  });
  dialog.addEventListener('cancel', (event) => {
    if (ui.applying) event.preventDefault();
  });
  dialog.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && ui.applying) event.preventDefault();
  });
  dialog.addEventListener('close', () => on_close());
}
