// The window-tools bar, the one component the UI library renders; it is rendered synchronously
// so the controller can bind its buttons right after.
import { Fragment, createElement as h } from 'react';
import { createRoot } from 'react-dom/client';
import { flushSync } from 'react-dom';

export function WindowTools({ send }) {
  return h(
    Fragment,
    null,
    h(
      'button',
      { id: 'lang', type: 'button', 'data-tip': 'lang' },
      h('span', { id: 'langName' }, 'UA'),
      h('span', { className: 'caret', 'data-icon': 'down' }),
    ),
    h('button', { id: 'settings', type: 'button', 'data-tip': 'settings', 'data-icon': 'gear' }),
    h('button', { id: 'mode', type: 'button', 'data-icon': 'shrink' }),
    h('span', { className: 'sep' }),
    h('button', { id: 'min', type: 'button', 'data-tip': 'min', 'data-icon': 'min', onClick: () => send('minimize') }),
    h('button', { id: 'close', type: 'button', 'data-tip': 'close', 'data-icon': 'x', onClick: () => send('close') }),
  );
}

export function render_window_tools(container, send) {
  const root = createRoot(container);
  flushSync(() => root.render(h(WindowTools, { send })));
  return root;
}
