// Tells the shell of every key event and mouse button event the page handles,
// so a click is not let through ahead of keys typed before it, nor a key ahead
// of a click made before it. Registered at document start, ahead of the page's
// own listeners; events a script makes itself are not input the view passed on.
// A key that completes a dead-key or Compose sequence makes the engine
// dispatch a second keydown, with the "composing" key code and the same time
// stamp as the first: that one is no press of its own, and is reported apart
// ("c"), since text an input method delivers late makes such keydowns too,
// one for each delivery, with the stamp of the keydown before. A press the
// input method keeps for itself (a dead key, the keys of a Compose sequence)
// makes no keydown at all, but its release still makes a keyup: that keyup
// is reported, with its number in the document, and no other, since a second
// message for every key slows the typist's page.
(() => {
  'use strict';
  const seen = window.webkit.messageHandlers['@INPUT_SEEN@'];
  const kComposingKeyCode = 229;
  let lastStamp = -1;
  let keyups = 0;
  const downs = new Set(); // keys held down that made a keydown
  window.addEventListener(
    'keydown',
    (event) => {
      if (!event.isTrusted) return;
      const again = event.timeStamp === lastStamp && event.keyCode === kComposingKeyCode;
      lastStamp = event.timeStamp;
      downs.add(event.code);
      seen.postMessage(again ? 'c' : 'k');
    },
    true,
  );
  window.addEventListener(
    'keyup',
    (event) => {
      if (!event.isTrusted) return;
      keyups += 1;
      if (!downs.delete(event.code)) seen.postMessage('r' + keyups);
    },
    true,
  );
  // Pointer events, not mouse events: the engine makes no mousedown on a
  // disabled control. The shell numbers buttons from 1 (left, middle, right),
  // the page from 0.
  for (const [type, mark] of [['pointerdown', 'd'], ['pointerup', 'u']]) {
    window.addEventListener(
      type,
      (event) => {
        if (event.isTrusted && event.pointerType === 'mouse' && event.button >= 0 && event.button <= 2) {
          seen.postMessage(mark + (event.button + 1));
        }
      },
      true,
    );
  }
})();
