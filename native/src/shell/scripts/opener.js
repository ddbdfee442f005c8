// The opener plug-in's document listener: links with target _blank, or
// clicked with Ctrl or Shift, open in the system browser.
(() => {
  'use strict';
  const { invoke } = window.__VELLORA__;
  const schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  document.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const path = typeof event.composedPath === 'function' ? event.composedPath() : [event.target];
    const link = path.find((node) =>
      node instanceof Element && (node.localName === 'a' || node.localName === 'area') && node.href);
    if (!link) return;
    if (!(link.target === '_blank' || event.ctrlKey || event.shiftKey)) return;
    let url;
    try {
      url = new URL(link.href);
    } catch (err) {
      return;
    }
    if (!schemes.includes(url.protocol)) return;
    event.preventDefault();
    invoke('@OPENER_OPEN_URL@', { url: url.href }).catch(() => {});
  });
})();
