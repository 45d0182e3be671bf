// Injected by the shell before the page's own script in self-test mode: keeps the latest error
// (a script error, else the address of a resource that failed to load) and, once its one timer
// fires, reports the phase the page reached. A page that finished first has closed the window.
window.__kdPhase = 'init';
addEventListener(
  'error',
  (event) => {
    const target = event.target;
    const what = event.message || (target && target !== window && (target.src || target.href)) || 'resource';
    window.__kdFailure = Array.from(String(what)).slice(0, 180).join('');
  },
  true,
);
setTimeout(
  () => {
    const invoke = window.__KD_INVOKE__;
    if (typeof invoke !== 'function') return;
    invoke('finish_test', { report: { error: 'UI stalled', phase: String(window.__kdPhase), reason: window.__kdFailure || '', state: document.readyState } });
  },
  window.__KD_ONLINE__ === true ? 630000 : 35000,
);
