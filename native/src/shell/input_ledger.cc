#include "shell/input_ledger.h"

#include <algorithm>

namespace vellora::shell {

void KeyLedger::passed(const KeyStamp& key) {
  const std::uint64_t serial = next_serial_++;
  passed_.push_back({serial, key});
  if (passed_.size() > kMaxRemembered) passed_.pop_front();
  const bool taken = (key.state & kHandedBack) == 0;
  if (key.press) {
    outstanding_.push_back({serial, false, taken});
  } else {
    releases_.push_back({++releases_passed_, serial, taken});
    if (releases_.size() > kMaxRemembered) releases_.pop_front();
  }
}

void KeyLedger::composed() {
  outstanding_.push_back({next_serial_++, true, false});
}

bool KeyLedger::take_return(const KeyStamp& key) {
  const auto found = std::find_if(passed_.begin(), passed_.end(),
                                  [&key](const Passed& p) { return p.key == key; });
  if (found == passed_.end()) return false;
  // Came back, so the page has handled it and every press before it.
  const std::uint64_t serial = found->serial;
  passed_.erase(passed_.begin(), found + 1);
  while (!outstanding_.empty() && outstanding_.front().serial <= serial)
    outstanding_.pop_front();
  while (!releases_.empty() && releases_.front().serial <= serial)
    releases_.pop_front();
  return true;
}

std::deque<KeyLedger::Passed>::const_iterator KeyLedger::original_of(const KeyStamp& key) const {
  if ((key.state & kHandedBack) == 0) return passed_.end();
  KeyStamp original = key;
  original.state &= ~kHandedBack;
  return std::find_if(passed_.begin(), passed_.end(),
                      [&original](const Passed& p) { return p.key == original; });
}

bool KeyLedger::is_handed_back(const KeyStamp& key) const {
  return original_of(key) != passed_.end();
}

bool KeyLedger::handed_back(const KeyStamp& key) {
  const auto found = original_of(key);
  if (found == passed_.end()) return false;
  // The method has answered this key and every one before it, and none of
  // them comes back from it any more. The keys it handed back earlier went
  // to the page as keys of their own, and the page may still return one
  // unhandled (a Control press ahead of the key it modifies): forgotten now,
  // that return would be taken for a new press whose keydown never comes.
  const std::uint64_t serial = found->serial;
  std::erase_if(passed_, [serial](const Passed& p) {
    return p.serial <= serial && (p.key.state & kHandedBack) == 0;
  });
  answers_late_ = true;
  std::erase_if(outstanding_,
                [serial](const Outstanding& o) { return o.taken && o.serial <= serial; });
  passed(key);
  return true;
}

void KeyLedger::seen() {
  const auto found = std::find_if(outstanding_.begin(), outstanding_.end(),
                                  [this](const Outstanding& o) { return reported_by_keydown(o); });
  if (found != outstanding_.end()) outstanding_.erase(found);
}

void KeyLedger::seen_release(std::uint64_t nth) {
  // The keyups passed over were of presses the page reported by their keydown.
  while (!releases_.empty() && releases_.front().nth < nth)
    releases_.pop_front();
  if (releases_.empty() || releases_.front().nth != nth) return;
  const Release release = releases_.front();
  releases_.pop_front();
  // The keyup of a release the method took comes ahead of the text it has
  // yet to deliver for the presses before it.
  // Nor does the keyup of one it handed back tell of presses it took and
  // has yet to answer: only a later hand-back does.
  if (answers_late_ && release.taken) return;
  std::erase_if(outstanding_, [this, &release](const Outstanding& o) {
    return o.serial < release.serial && reported_by_keydown(o);
  });
}

void KeyLedger::seen_again() {
  // A press's second keydown follows its first, which took the press off.
  const auto found = std::find_if(outstanding_.begin(), outstanding_.end(),
                                  [this](const Outstanding& o) { return reported_by_keydown(o); });
  if (found != outstanding_.end() && found->composed) outstanding_.erase(found);
}

void ButtonLedger::seen(const ButtonStamp& button) {
  const auto found = std::find(outstanding_.begin(), outstanding_.end(), button);
  if (found != outstanding_.end()) outstanding_.erase(outstanding_.begin(), found + 1);
}

std::int64_t SilenceBound::remaining(std::int64_t now) const {
  return std::max<std::int64_t>(0, last_ + bound_ms_ - now);
}

}  // namespace vellora::shell
