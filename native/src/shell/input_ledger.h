// What the view has passed on of the keyboard and the mouse buttons, for
// keeping pointer events behind the keys typed before them and keys behind
// the clicks made before them. These facts of the engine shape it:
// - a key press the view passes on becomes at most one keydown in the page,
//   which the page reports (a composed character's second keydown is
//   reported apart: it is no press of its own, and it is waited for too,
//   since it comes after whatever the view passed on next); a press the input method
//   keeps for itself (a dead key, a Compose sequence's keys) makes one or
//   none, depending on the engine's version. Reports come
//   in the order of the presses, so taking the oldest outstanding press for
//   the one reported never takes one the page has not had;
// - every key release the view passes on becomes one keyup, which tells that
//   the page has had every press passed on before that release, the kept ones
//   included. Only the keyup of a press that made no keydown, or only a
//   composing one, is reported (a
//   message for every key costs the typist a tenth of the page's pace), so
//   the page numbers its keyups and the report names which one it was;
// - a key the page leaves unhandled comes back to the view, once, after the
//   page has handled it, however many events went by meanwhile; events come
//   back in the order they were passed on;
// - an input method that answers later than the key press (ibus) takes the
//   press from the view and sends its text afterwards: each preedit change or
//   commit it delivers then becomes one keydown of its own in the page (key
//   code 229), in the order delivered among the presses. The press it took
//   makes no keydown at all, and the release it took makes its keyup at once,
//   ahead of the text. A key the method does not use it hands back, as a new
//   event with kHandedBack added to the state, which goes to the page as a
//   key of its own. It answers in the order it was given the keys, and
//   delivers a key's text before it hands back a later key: so once it has
//   handed back any key, every press passed on before it without the bit has
//   had its answer, and the text is already in the ledger.
// No window-system types: the shell turns its events into KeyStamps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

namespace vellora::shell {

// One key event as the window system stamped it; a key event that comes back
// carries the same stamp.
struct KeyStamp {
  bool press = true;
  std::uint32_t time = 0;
  std::uint16_t keycode = 0;
  std::uint32_t state = 0;
  bool operator==(const KeyStamp&) const = default;
};

class KeyLedger {
 public:
  // Handled keys never come back; they are forgotten once a later one has come
  // back, and the memory is bounded all the same.
  static constexpr std::size_t kMaxRemembered = 4096;
  // The state bit of a key that an input method answering later hands back
  // (ibus's forward mask: X never sets it).
  static constexpr std::uint32_t kHandedBack = 1u << 25;

  void passed(const KeyStamp& key);
  // The input method delivered text (a preedit change or a commit) outside
  // any key press the view passed on, or the press passed on last ended a
  // dead-key or Compose sequence, for which the page sees a second keydown
  // (the one that brings the character); that keydown is outstanding.
  void composed();
  // True when `key` is an event passed on before that the engine hands back;
  // it and everything passed before it are forgotten, since events come back in order.
  bool take_return(const KeyStamp& key);
  // True when `key` carries kHandedBack and is a key passed on before that
  // the input method hands back; the presses it took up to that key have
  // been answered, and `key` is passed on now as a key of its own. From then
  // on the ledger knows that the method answers later: a press it takes is
  // waited for until a later hand-back (no keydown tells of it), and the
  // keyup of a release it takes tells nothing of the presses before it.
  bool handed_back(const KeyStamp& key);
  // Whether handed_back(key) would be true.
  bool is_handed_back(const KeyStamp& key) const;
  // The page reported a keydown: the oldest outstanding press, or a later
  // one, or late text. A report with none outstanding is not one of ours
  // and changes nothing. Presses a late-answering input method took are
  // skipped: they make no keydown.
  void seen();
  // The page reported its `nth` keyup (counted from 1 in the document): that
  // release, and with it every press passed on before it, has been had. Not
  // so once the input method has handed a key back: the keyup of a release
  // it took tells nothing, and no keyup tells of the presses it took.
  void seen_release(std::uint64_t nth);
  // The page reported a composing keydown with the time stamp of the one
  // before: delivered text, or the second keydown of a press that completed
  // a composition. Only the former is waited for.
  void seen_again();
  bool outstanding() const { return !outstanding_.empty(); }
  // Whether the input method has shown that it answers later than the
  // presses it takes (see handed_back).
  bool answers_late() const { return answers_late_; }
  // For a page that will never report what is outstanding (a new document,
  // or one that has fallen silent). Returns stay recognised.
  void forget_outstanding() {
    outstanding_.clear();
    releases_.clear();
  }
  // A new document counts its keyups from the start.
  void new_document() {
    forget_outstanding();
    releases_passed_ = 0;
  }

 private:
  struct Passed {
    std::uint64_t serial;
    KeyStamp key;
  };
  struct Outstanding {
    std::uint64_t serial;
    bool composed;  // delivered text rather than a press
    bool taken;     // a press without kHandedBack, which the input method may take
  };
  struct Release {
    std::uint64_t nth;  // as the page counts its keyups
    std::uint64_t serial;
    bool taken;  // without kHandedBack
  };
  // The key passed on that `key` hands back, if it is one.
  std::deque<Passed>::const_iterator original_of(const KeyStamp& key) const;
  // Whether a report of a keydown may stand for this entry.
  bool reported_by_keydown(const Outstanding& entry) const {
    return !(answers_late_ && entry.taken);
  }
  std::deque<Passed> passed_;            // in the order passed on
  std::deque<Outstanding> outstanding_;  // not yet reported, in order
  std::deque<Release> releases_;         // not yet reported, in order
  std::uint64_t releases_passed_ = 0;    // in this document
  std::uint64_t next_serial_ = 0;
  bool answers_late_ = false;  // the input method has handed a key back
};

// One mouse button event as the page reports it back: a press or a release
// of button 1 (left), 2 (middle) or 3 (right).
struct ButtonStamp {
  bool press = true;
  unsigned button = 1;
  bool operator==(const ButtonStamp&) const = default;
};

// The button events passed on that the page has not yet reported. Not every
// one is: a press on a frame's scroll bar makes no mousedown, the release of
// a right click goes to the context menu. So a report takes the oldest
// matching event and every one before it, and a report that matches none is
// not one of ours.
class ButtonLedger {
 public:
  void passed(const ButtonStamp& button) { outstanding_.push_back(button); }
  void seen(const ButtonStamp& button);
  bool outstanding() const { return !outstanding_.empty(); }
  void forget_outstanding() { outstanding_.clear(); }

 private:
  std::deque<ButtonStamp> outstanding_;
};

// How long the page has given no sign of progress while input was held. A
// page that keeps taking keys, however slowly, reports one now and then; only
// a page that has reported nothing for the whole bound is taken to have
// stopped, however long it has been busy before. Times are in milliseconds on
// any clock that does not go back.
class SilenceBound {
 public:
  explicit SilenceBound(std::int64_t bound_ms) : bound_ms_(bound_ms) {}

  // A sign of progress: a report from the page, a key handed back, or the
  // start of a stretch in which something is awaited.
  void heard(std::int64_t now) { last_ = now; }
  // How much longer the page may stay silent before held input goes on
  // regardless; 0 once it has been silent for the whole bound.
  std::int64_t remaining(std::int64_t now) const;

 private:
  std::int64_t bound_ms_;
  std::int64_t last_ = 0;
};

}  // namespace vellora::shell
