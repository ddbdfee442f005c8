// The opener plug-in's document listener: links with target _blank, clicked
// with Ctrl or Shift, or with the middle button, open in the system browser,
// never in the page nor in a window of the engine's own.
(() => {
  'use strict';
  const { invoke } = window.__VELLORA__;
  const schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  const onClick = (event) => {
    const middle = event.type === 'auxclick' && event.button === 1;
    if (event.defaultPrevented || !(middle || event.button === 0) || event.metaKey || event.altKey) return;
    const path = typeof event.composedPath === 'function' ? event.composedPath() : [event.target];
    const link = path.find((node) =>
      node instanceof Element && (node.localName === 'a' || node.localName === 'area') && node.href);
    if (!link) return;
    if (!(middle || link.target === '_blank' || event.ctrlKey || event.shiftKey)) return;
    let url;
    try {
      url = new URL(link.href);
    } catch (err) {
      return;
    }
    if (!schemes.includes(url.protocol)) return;
    event.preventDefault();
    invoke('@OPENER_OPEN_URL@', { url: url.href }).catch(() => {});
  };
  document.addEventListener('click', onClick);
  document.addEventListener('auxclick', onClick);
})();
