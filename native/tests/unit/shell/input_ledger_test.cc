#include "shell/input_ledger.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace vellora::shell {
namespace {

// Plays `script` on a ledger, one word per step: "P7" passes a press stamped
// 7, "U7" a release; "T" is text the input method delivered late; "S" is a
// keydown reported by the page, "A" a keydown stamped like the one before,
// "R2" the document's second keyup reported; "F" forgets what is outstanding,
// "N" starts a new document; "+P7" and "-P7" hand back the
// press stamped 7 and expect it to be recognised as a return, or not; "HP7"
// and "hP7" are the press stamped 7 handed back by the input method (with
// kHandedBack), expected to be recognised as such, or not; "*P7" is that
// handed-back press coming back from the page unhandled, expected to be
// recognised as a return. Returns
// what is outstanding at the end. Reports come in the order the page handles
// the events.
bool play(const std::string& script) {
  KeyLedger ledger;
  std::istringstream words(script);
  for (std::string word; words >> word;) {
    SCOPED_TRACE(word);
    if (word == "S") {
      ledger.seen();
      continue;
    }
    if (word[0] == 'R') {
      ledger.seen_release(std::stoul(word.substr(1)));
      continue;
    }
    if (word == "N") {
      ledger.new_document();
      continue;
    }
    if (word == "F") {
      ledger.forget_outstanding();
      continue;
    }
    if (word == "T") {
      ledger.composed();
      continue;
    }
    if (word == "A") {
      ledger.seen_again();
      continue;
    }
    const char sign = std::string("+-Hh*").find(word[0]) != std::string::npos ? word[0] : 0;
    const std::string event = sign != 0 ? word.substr(1) : word;
    const bool back = sign == 'H' || sign == 'h' || sign == '*';
    const KeyStamp key{event[0] == 'P', static_cast<std::uint32_t>(std::stoul(event.substr(1))), 42,
                       back ? KeyLedger::kHandedBack : 0};
    if (sign == 0) {
      ledger.passed(key);
    } else if (sign == '*') {
      EXPECT_TRUE(ledger.take_return(key));
    } else if (back) {
      EXPECT_EQ(ledger.is_handed_back(key), sign == 'H');
      EXPECT_EQ(ledger.handed_back(key), sign == 'H');
    } else {
      EXPECT_EQ(ledger.take_return(key), sign == '+');
    }
  }
  return ledger.outstanding();
}

std::string repeated(const std::string& words, int times) {
  std::string out;
  for (int i = 0; i < times; ++i)
    out += words + " ";
  return out;
}

TEST(KeyLedger, FollowsThePagesReportsAndTheKeysThatComeBack) {
  struct Row {
    const char* name;
    std::string script;
    bool outstanding;
  };
  const std::string first = "P0 U0 HU0 R1 R2 ";
  std::string many;  // 100 key presses and releases, each reported
  for (int t = 10; t < 110; ++t)
    many += "P" + std::to_string(t) + " U" + std::to_string(t) + " S ";
  const Row rows[] = {
      {"nothing typed", "", false},
      {"typed and all reported", "P1 U1 P2 U2 S S", false},
      {"one press not yet reported", "P1 P2 S", true},
      {"releases are not waited for", "P1 S U1", false},
      {"a report with none outstanding does not count ahead", "P1 S S S P2", true},
      {"key repeat: every press is waited for", "P1 P2 P3 U3 S S", true},
      {"an unhandled key comes back after hundreds of events", "P1 S " + many + "+P1", false},
      {"it comes back once", "P1 S +P1 -P1", false},
      {"a press never passed on is no return", "P1 S -P2", false},
      {"a return means every press before it was handled", "P1 P2 P3 +P2 S", false},
      {"events before a return no longer come back", "P1 P2 S S +P2 -P1", false},
      {"forgetting keeps returns recognised", "P1 P2 F +P1", false},
      {"a dead key makes no keydown: one press left over", "P1 U1 P2 S U2", true},
      {"the dead key's keyup tells it was had", "P1 U1 P2 U2 R1 S", false},
      {"a Compose sequence: three presses, one keydown, two keyups reported",
       "P1 U1 P2 U2 P3 U3 R1 R2 S", false},
      {"a keyup says nothing of presses passed after its release", "P1 U1 P2 P3 S R1", true},
      {"a key still held down waits for its keydown", "P1 U1 P2 R1", true},
      {"the numbered keyup, not the oldest unreported", "P1 U1 S P2 U2 S P3 U3 R3 P4 S", false},
      {"keys held together: the keyup tells of both", "P1 P2 S U1 U2 R1", false},
      {"a keyup reported with none outstanding does not count ahead", "R1 R2 P1 U1", true},
      {"a keyup already passed over does not count again", "P1 U1 P2 U2 R2 P3 R1", true},
      {"forgetting takes the releases too", "P1 U1 F P2 R1", true},
      {"forgetting keeps the count", "P1 U1 F P2 U2 R2 P3 S", false},
      {"a new document counts afresh", "P1 U1 N P2 U2 R1 P3 S", false},
      {"a composed character's second keydown does not count ahead", "P1 S A P2", true},
      {"late text is waited for like a press", "T T S", true},
      {"each late delivery is one report, whichever kind", "T T T S A S", false},
      {"a press and the text delivered after it", "P1 T S", true},
      {"the text's keydown after the press's", "P1 T S A", false},
      {"a second keydown of a press is no report of later text", "P1 P2 T S A S", true},
      {"text from keys the view never saw, among keys it did", "T P1 U1 T S S S", false},
      {"a return before late text leaves the text outstanding", "P1 T +P1", true},
      // A press that ends a dead-key sequence (the shell notes it as text
      // given with that press) brings its character in a second keydown.
      {"the press ending a dead-key sequence waits for its character", "P1 S U1 P2 T S", true},
      {"which the page reports apart", "P1 S U1 P2 T S A", false},
      {"or as a keydown of its own", "P1 S U1 P2 T S S", false},
      {"or its keyup, which comes after it, tells of it", "P1 S U1 P2 T S U2 R2", false},
      {"forgetting clears late text too", "T T F", false},
      {"the memory is bounded", "P1 " + repeated("U2", KeyLedger::kMaxRemembered) + "S -P1", false},
      // ibus: takes presses and releases from the view, answers later, and
      // hands back what its engine does not use. `first` is the first key,
      // whose release comes back and shows how the method works; a press it
      // takes makes no keydown, so every keyup of it is reported.
      {"a key never passed on is no hand-back", "P1 hP2", true},
      {"a hand-back is recognised once", "P1 HP1 hP1 S", false},
      {"before any hand-back, keys count as with the plain method", "P1 U1 R1", false},
      {"a press the method took makes no keydown: a report is of its text", first + "P1 T S", true},
      {"the keyup of a release it took comes ahead of the text", first + "P1 U1 R3", true},
      {"the release handed back tells the press was answered", first + "P1 U1 R3 HU1", false},
      {"its text is still waited for", first + "P1 T T U1 R3 HU1", true},
      {"until the text's keydowns", first + "P1 T T U1 R3 HU1 S A", false},
      {"text after a press still awaited is reported past it", first + "P1 T P2 T S A", true},
      {"a press handed back is a press of its own", first + "P1 HP1", true},
      {"its keydown ends it", first + "P1 HP1 S", false},
      {"a hand-back answers the presses taken before it", first + "P1 P2 U2 HU2", false},
      {"but not those after it", first + "P1 U1 P2 HU1", true},
      {"the text of a later press waits behind a press handed back", first + "P1 P2 HP1 T A S",
       true},
      {"keys passed before the first hand-back are taken too", "P1 U1 P2 U2 HU1 R1 R2 R3", true},
      {"the keyup of a release handed back tells nothing of presses still awaited",
       first + "P1 U1 P2 HU1 R3 R4", true},
      {"the first hand-back answers the presses before it", "P1 U1 P2 HU1 R1 R2", true},
      {"forgetting clears presses still awaited", first + "P1 F", false},
      {"a key handed back and left unhandled comes back after a later hand-back",
       first + "P1 HP1 S P2 HP2 S *P1", false},
      {"the later hand-back's own return is still known", first + "P1 HP1 S P2 HP2 S *P1 *P2",
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(play(row.script), row.outstanding);
  }
}

TEST(ButtonLedger, AReportTakesItsEventAndTheUnreportedOnesBeforeIt) {
  const ButtonStamp left_down{true, 1}, left_up{false, 1}, right_down{true, 3};
  struct Row {
    const char* name;
    std::vector<ButtonStamp> passed;
    std::vector<ButtonStamp> seen;
    bool outstanding;
  };
  const Row rows[] = {
      {"a click, both halves reported", {left_down, left_up}, {left_down, left_up}, false},
      {"the release not yet reported", {left_down, left_up}, {left_down}, true},
      {"a press that made no event is passed over by a later report",
       {left_down, left_up, right_down},
       {right_down},
       false},
      {"a report of nothing passed on changes nothing", {left_down}, {left_up}, true},
      {"a release that made no event is passed over too",
       {left_down, left_up, left_down},
       {left_down, left_down},
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ButtonLedger ledger;
    for (const ButtonStamp& b : row.passed)
      ledger.passed(b);
    for (const ButtonStamp& b : row.seen)
      ledger.seen(b);
    EXPECT_EQ(ledger.outstanding(), row.outstanding);
  }
}

TEST(SilenceBound, CountsOnlyTheSilenceSinceTheLastSignOfProgress) {
  struct Row {
    const char* name;
    std::vector<std::int64_t> heard;  // times of the signs of progress
    std::int64_t now;
    std::int64_t remaining;
  };
  std::vector<std::int64_t> busy;  // a key taken every 155 ms for ten seconds
  for (std::int64_t t = 0; t <= 10000; t += 155)
    busy.push_back(t);
  const Row rows[] = {
      {"just started", {0}, 0, 1500},
      {"part of the bound gone", {0}, 400, 1100},
      {"silent for the whole bound", {0}, 1500, 0},
      {"silent for longer", {0}, 9000, 0},
      {"a report restarts it", {0, 1400}, 1500, 1400},
      {"a page busy for ten seconds that keeps reporting", busy, 10000,
       1500 - (10000 - busy.back())},
      {"the same page, then silent", busy, busy.back() + 1500, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SilenceBound bound(1500);
    for (std::int64_t t : row.heard)
      bound.heard(t);
    EXPECT_EQ(bound.remaining(row.now), row.remaining);
  }
}

}  // namespace
}  // namespace vellora::shell
