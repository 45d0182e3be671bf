// Builds the interface's own elements. Every string passed in becomes text (a text node, a title or
// an attribute value), never markup, so site and backend values can be handed over as they are.
//
// el('button', { id: 'save', text: 'Save', on: { click } }, child, 'more text')
// Known keys: id, className, text, title, label (aria-label), role, type, value, href, hidden,
// disabled, checked, attrs (further attributes), data (data-* values), on (event listeners).
const PROPERTIES = ['id', 'className', 'title', 'type', 'value', 'hidden', 'disabled', 'checked'];

export function el(tag, props = {}, ...children) {
  const element = document.createElement(tag);
  for (const key of PROPERTIES) if (props[key] !== undefined) element[key] = props[key];
  if (props.text !== undefined) element.textContent = props.text;
  if (props.label !== undefined) element.setAttribute('aria-label', props.label);
  if (props.role !== undefined) element.setAttribute('role', props.role);
  if (props.href !== undefined) element.setAttribute('href', props.href);
  for (const [name, value] of Object.entries(props.attrs ?? {})) element.setAttribute(name, value);
  for (const [name, value] of Object.entries(props.data ?? {})) element.dataset[name] = value;
  for (const [type, listener] of Object.entries(props.on ?? {})) element.addEventListener(type, listener);
  element.append(...children.flat().filter((child) => child !== null && child !== undefined && child !== false));
  return element;
}

export function button(text, props = {}) {
  return el('button', { type: 'button', text, ...props });
}

export function hint(text, props = {}) {
  return el('p', { className: 'hint', text, ...props });
}

// A row of a label text and its control, the label naming the control for assistive technology.
export function labelled(text, control, props = {}) {
  return el('label', props, el('span', { text }), control);
}

// A check box with its text after it.
export function check_box(id, text, checked, on_change) {
  const box = el('input', { id, type: 'checkbox', checked, on: { change: () => on_change(box.checked) } });
  return { box, row: el('label', { className: 'toggle' }, box, el('span', { text })) };
}

// A select of [value, text] entries; `chosen` picks the selected one (none when it matches none).
export function select(id, entries, chosen, props = {}) {
  const control = el('select', { id, ...props });
  for (const [value, text] of entries) control.append(el('option', { value: String(value), text }));
  control.selectedIndex = entries.findIndex(([value]) => String(value) === String(chosen));
  return control;
}
