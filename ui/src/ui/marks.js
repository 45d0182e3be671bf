// The numeral's marks: a circled tick, down arrow or exclamation, or three pulsing dots.
const SVG = 'http://www.w3.org/2000/svg';
const MARKS = {
  tick: 'M27 4a23 23 0 1 1 0 46 23 23 0 0 1 0-46zM17.5 27.5l6.5 6.5 13-14',
  down: 'M27 4a23 23 0 1 1 0 46 23 23 0 0 1 0-46zM27 15v22M18.5 29l8.5 8.5 8.5-8.5',
  alert: 'M27 4a23 23 0 1 1 0 46 23 23 0 0 1 0-46zM27 14v17M27 38v.5',
};

export function numeral_mark(name, doc = document) {
  if (name === 'dots') {
    const dots = doc.createElement('span');
    dots.className = 'dots';
    dots.append(doc.createElement('i'), doc.createElement('i'), doc.createElement('i'));
    return dots;
  }
  const svg = doc.createElementNS(SVG, 'svg');
  svg.setAttribute('viewBox', '0 0 54 54');
  svg.setAttribute('class', 'mark');
  svg.setAttribute('aria-hidden', 'true');
  const path = doc.createElementNS(SVG, 'path');
  path.setAttribute('d', MARKS[name] ?? '');
  svg.append(path);
  return svg;
}

export function percent_numeral(percent, doc = document) {
  const small = doc.createElement('small');
  small.textContent = '%';
  return [doc.createTextNode(String(percent)), small];
}
