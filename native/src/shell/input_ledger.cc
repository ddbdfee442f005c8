#include "shell/input_ledger.h"

#include <algorithm>

namespace vellora::shell {

void KeyLedger::passed(const KeyStamp& key) {
  const std::uint64_t serial = next_serial_++;
  passed_.push_back({serial, key});
  if (passed_.size() > kMaxRemembered) passed_.pop_front();
  if (key.press) {
    outstanding_.push_back({serial, false});
  } else {
    releases_.push_back({++releases_passed_, serial});
    if (releases_.size() > kMaxRemembered) releases_.pop_front();
  }
}

void KeyLedger::composed() {
  outstanding_.push_back({next_serial_++, true});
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

void KeyLedger::seen() {
  if (outstanding_.empty()) return;
  outstanding_.pop_front();
}

void KeyLedger::seen_release(std::uint64_t nth) {
  // The keyups passed over were of presses the page reported by their keydown.
  while (!releases_.empty() && releases_.front().nth < nth)
    releases_.pop_front();
  if (releases_.empty() || releases_.front().nth != nth) return;
  const std::uint64_t serial = releases_.front().serial;
  releases_.pop_front();
  while (!outstanding_.empty() && outstanding_.front().serial < serial)
    outstanding_.pop_front();
}

void KeyLedger::seen_again() {
  // A press's second keydown follows its first, which took the press off.
  if (!outstanding_.empty() && outstanding_.front().composed) outstanding_.pop_front();
}

void ButtonLedger::seen(const ButtonStamp& button) {
  const auto found = std::find(outstanding_.begin(), outstanding_.end(), button);
  if (found != outstanding_.end()) outstanding_.erase(outstanding_.begin(), found + 1);
}

std::int64_t SilenceBound::remaining(std::int64_t now) const {
  return std::max<std::int64_t>(0, last_ + bound_ms_ - now);
}

}  // namespace vellora::shell
