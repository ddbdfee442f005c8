// Tells the shell of every key event and mouse button event the page handles,
// so a click is not let through ahead of keys typed before it, nor a key ahead
// of a click made before it. Registered at document start, ahead of the page's
// own listeners; events a script makes itself are not input the view passed on.
// A key that completes a dead-key or Compose sequence makes the engine
// dispatch a second keydown, with the "composing" key code: that one is no
// press of its own, and is reported apart ("c"), since text an input method
// delivers late makes such keydowns too, one for each delivery, with the
// stamp of the keydown before. A press the input method keeps for itself (a
// dead key, the keys of a Compose sequence) makes one composing keydown or
// none, but its release always makes a keyup. A keyup is reported, with its
// number in the document, only when its press made no keydown reported as
// one ("k") that was not composing, since a second message for every key
// slows the typist's page.
// A second keydown is told by the stamp of the one before, or, since the
// stamp is the engine's clock when it makes each keydown and may move on
// between the two, by following the completing key's own keydown, still
// composing, with no keyup between, and composing no more itself. Taking a
// press's keydown for a second one only keeps the shell waiting for that
// key's keyup, which is then reported; the reverse would let a click
// overtake a key.
(() => {
  'use strict';
  const seen = window.webkit.messageHandlers['@INPUT_SEEN@'];
  const kComposingKeyCode = 229;
  let lastStamp = -1;
  let keyups = 0;
  const downs = new Set(); // keys held down that made a keydown
  let composingDown = false; // the last keydown was still composing, and no keyup came since
  window.addEventListener(
    'keydown',
    (event) => {
      if (!event.isTrusted) return;
      const composing = event.keyCode === kComposingKeyCode;
      const again = composing && (event.timeStamp === lastStamp || (composingDown && !event.isComposing));
      lastStamp = event.timeStamp;
      composingDown = composing && event.isComposing;
      // A composing keydown's keyup is reported all the same: the press may
      // bring its character in a second keydown, and its keyup tells that
      // the page has had that too.
      if (!composing) downs.add(event.code);
      seen.postMessage(again ? 'c' : 'k');
    },
    true,
  );
  window.addEventListener(
    'keyup',
    (event) => {
      if (!event.isTrusted) return;
      keyups += 1;
      composingDown = false;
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
