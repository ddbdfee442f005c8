// Tells the shell of every key the page handles, so a click is not let
// through ahead of keys typed before it. Registered at document start, ahead
// of the page's own listeners; events a script makes itself are not keys the
// view passed on.
(() => {
  'use strict';
  const seen = window.webkit.messageHandlers['@KEY_SEEN@'];
  window.addEventListener(
    'keydown',
    (event) => {
      if (event.isTrusted) seen.postMessage(0);
    },
    true,
  );
})();
