// Tells the shell of every key press the page handles, so a click is not let
// through ahead of keys typed before it. Registered at document start, ahead
// of the page's own listeners; events a script makes itself are not keys the
// view passed on. A key that completes a dead-key or Compose sequence makes
// the engine dispatch a second keydown, with the "composing" key code and the
// same time stamp as the first: that one is no press of its own.
(() => {
  'use strict';
  const seen = window.webkit.messageHandlers['@KEY_SEEN@'];
  const kComposingKeyCode = 229;
  let lastStamp = -1;
  window.addEventListener(
    'keydown',
    (event) => {
      if (!event.isTrusted) return;
      const again = event.timeStamp === lastStamp && event.keyCode === kComposingKeyCode;
      lastStamp = event.timeStamp;
      if (!again) seen.postMessage(0);
    },
    true,
  );
})();
