// Document-wide behaviour of a desktop window: drag strips, links handed to the system browser,
// no context menu, no page zoom, and whether the keyboard or a pointer was used last.
const NOT_DRAG = 'button, a, dialog, input, select';
const ZOOM_KEYS = new Set(['+', '=', '-', '0']);

export function install_document_listeners({ send, call, error, doc = document }) {
  // How the player works the page just now: the style sheet shows focus rings for the keyboard only.
  const root = doc.documentElement;
  doc.addEventListener('pointerdown', () => (root.dataset.input = 'pointer'), true);
  doc.addEventListener('keydown', (event) => {
    if (!['Shift', 'Control', 'Alt', 'Meta'].includes(event.key)) root.dataset.input = 'keys';
  }, true);
  doc.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || !(event.target instanceof doc.defaultView.Element)) return;
    if (event.target.closest(NOT_DRAG) || !event.target.closest('.titleDrag, header')) return;
    event.preventDefault();
    send('drag');
  });

  doc.addEventListener(
    'click',
    (event) => {
      const link = event.target instanceof doc.defaultView.Element ? event.target.closest('a[href]') : null;
      if (!link) return;
      event.preventDefault();
      call('open_link', { href: link.href }).catch(error);
    },
    true,
  );

  doc.addEventListener('contextmenu', (event) => {
    if (!(event.target instanceof doc.defaultView.Element) || !event.target.closest('input, textarea')) event.preventDefault();
  });

  doc.addEventListener('keydown', (event) => {
    if (event.ctrlKey && ZOOM_KEYS.has(event.key)) event.preventDefault();
  });
}
