'use strict';

// Text direction: each paragraph, field and title of the user's or the
// provider's text runs in the direction of its own text (Arabic and Hebrew
// right to left, Italian left to right), as `dir="auto"` decides from its
// first strong character. The page's own texts keep the document's.

// The blocks of rendered Markdown that hold a paragraph of their own: code
// blocks keep the document's direction, as code reads left to right.
const OWN_DIRECTION_BLOCKS = 'p, li, ul, ol, h1, h2, h3, h4, h5, h6, blockquote, dt, dd, table, th, td, caption, figcaption';

// Gives every such block under `root` (rendered and sanitised already) the
// direction of its own text.
function giveBlocksOwnDirection(root) {
  for (const block of root.querySelectorAll(OWN_DIRECTION_BLOCKS)) block.dir = 'auto';
}
