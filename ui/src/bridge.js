// The one way to the backend. The shell's start script (and the fake backend in tests) installs
// window.__KD_INVOKE__(name, args), which answers a promise of the command's JSON answer or rejects
// with one string. A rejection that arrives as an Error is reduced to its message, so callers always
// see the plain string the backend sent.
export function invoke(name, args = {}) {
  const bridge = globalThis.__KD_INVOKE__;
  if (typeof bridge !== 'function') return Promise.reject('bridge');
  let answer;
  try {
    answer = bridge(name, args);
  } catch (failure) {
    return Promise.reject(plain(failure));
  }
  return Promise.resolve(answer).catch((failure) => Promise.reject(plain(failure)));
}

function plain(failure) {
  return failure instanceof Error ? failure.message : failure;
}
