// Guards for values that come from the backend or the site: a member of the wrong type counts as
// absent, and text is cut by code points so a surrogate pair is never split.
export function str(value) {
  return typeof value === 'string' ? value : '';
}

export function arr(value) {
  return Array.isArray(value) ? value : [];
}

export function cut(value, length) {
  const points = Array.from(str(value));
  return points.length > length ? points.slice(0, length).join('') : str(value);
}

export function own(object, key) {
  return object !== null && typeof object === 'object' && Object.prototype.hasOwnProperty.call(object, key);
}
