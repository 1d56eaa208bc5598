// Terminal bytes through the decoder and the feeder to the scan codes the keyboard controller
// gets, on a clock the test moves.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fake_port.h"
#include "host/terminal/key_decoder.h"
#include "host/terminal/key_feeder.h"

namespace host {
namespace {

using std::chrono::milliseconds;
using Bytes = std::vector<uint8_t>;

class KeyInput {
 public:
  explicit KeyInput(bool kitty = false) : feeder_(port_) { decoder_.SetKittyActive(kitty); }

  // Bytes arriving from the terminal at the current time.
  void Type(std::string_view bytes) {
    std::vector<KeyEvent> events;
    decoder_.Feed(bytes, now_, events);
    for (const KeyEvent& e : events) feeder_.OnKey(e, now_);
    feeder_.Pump(now_);
  }

  // Lets time pass in 1 ms steps; the program reads port 60h every step unless told not to.
  void Wait(milliseconds span, bool programReads = true) {
    for (auto end = now_ + span; now_ < end;) {
      now_ += milliseconds(1);
      if (programReads) port_.ProgramRead();
      std::vector<KeyEvent> events;
      decoder_.Expire(now_, events);
      for (const KeyEvent& e : events) feeder_.OnKey(e, now_);
      feeder_.Pump(now_);
    }
  }

  Bytes& Sent() { return port_.sent; }
  testing::FakePort& Port() { return port_; }
  const KeyFeeder& Feeder() const { return feeder_; }
  Clock::time_point Now() const { return now_; }

 private:
  testing::FakePort port_;
  KeyDecoder decoder_;
  KeyFeeder feeder_;
  Clock::time_point now_{};
};

struct Case {
  const char* name;
  std::string input;
  Bytes expected;
};

void RunCases(const std::vector<Case>& cases, bool kitty) {
  for (const Case& c : cases) {
    KeyInput keys(kitty);
    keys.Type(c.input);
    keys.Wait(milliseconds(1000));
    EXPECT_EQ(keys.Sent(), c.expected) << c.name;
  }
}

TEST(KeyInput, LegacyTerminalBytesBecomeMakeAndBreakCodes) {
  RunCases(
      {
          {"letter", "a", {0x1E, 0x9E}},
          {"capital with Left Shift around it", "A", {0x2A, 0x1E, 0x9E, 0xAA}},
          {"plus is the keypad's", "+", {0x4E, 0xCE}},
          {"minus is the keypad's", "-", {0x4A, 0xCA}},
          {"equals", "=", {0x0D, 0x8D}},
          {"slash is the main keyboard's", "/", {0x35, 0xB5}},
          {"question mark", "?", {0x2A, 0x35, 0xB5, 0xAA}},
          {"digit", "4", {0x05, 0x85}},
          {"space", " ", {0x39, 0xB9}},
          {"Enter", "\r", {0x1C, 0x9C}},
          {"Tab", "\t", {0x0F, 0x8F}},
          {"Backspace DEL", "\x7f", {0x0E, 0x8E}},
          {"Backspace BS", "\x08", {0x0E, 0x8E}},
          {"Ctrl-C", "\x03", {0x1D, 0x2E, 0xAE, 0x9D}},
          {"lone Escape", "\x1b", {0x01, 0x81}},
          {"Alt-x as Escape x", "\x1bx", {0x38, 0x2D, 0xAD, 0xB8}},
          {"Up CSI", "\x1b[A", {0xE0, 0x48, 0xE0, 0xC8}},
          {"Up SS3", "\x1bOA", {0xE0, 0x48, 0xE0, 0xC8}},
          {"Down", "\x1b[B", {0xE0, 0x50, 0xE0, 0xD0}},
          {"Shift-Left", "\x1b[1;2D", {0x2A, 0xE0, 0x4B, 0xE0, 0xCB, 0xAA}},
          {"Ctrl-Right", "\x1b[1;5C", {0x1D, 0xE0, 0x4D, 0xE0, 0xCD, 0x9D}},
          {"Home", "\x1b[H", {0xE0, 0x47, 0xE0, 0xC7}},
          {"Home tilde", "\x1b[1~", {0xE0, 0x47, 0xE0, 0xC7}},
          {"End", "\x1b[4~", {0xE0, 0x4F, 0xE0, 0xCF}},
          {"Insert", "\x1b[2~", {0xE0, 0x52, 0xE0, 0xD2}},
          {"Delete", "\x1b[3~", {0xE0, 0x53, 0xE0, 0xD3}},
          {"PgUp", "\x1b[5~", {0xE0, 0x49, 0xE0, 0xC9}},
          {"PgDn", "\x1b[6~", {0xE0, 0x51, 0xE0, 0xD1}},
          {"F1 SS3", "\x1bOP", {0x3B, 0xBB}},
          {"F4 SS3", "\x1bOS", {0x3E, 0xBE}},
          {"F1 Linux console", "\x1b[[A", {0x3B, 0xBB}},
          {"F3 tilde", "\x1b[13~", {0x3D, 0xBD}},
          {"F5", "\x1b[15~", {0x3F, 0xBF}},
          {"F6", "\x1b[17~", {0x40, 0xC0}},
          {"F10", "\x1b[21~", {0x44, 0xC4}},
          {"F11", "\x1b[23~", {0x57, 0xD7}},
          {"F12", "\x1b[24~", {0x58, 0xD8}},
          {"Shift-F6", "\x1b[17;2~", {0x2A, 0x40, 0xC0, 0xAA}},
          {"keypad plus, application mode", "\x1bOk", {0x4E, 0xCE}},
          {"keypad minus, application mode", "\x1bOm", {0x4A, 0xCA}},
          {"grey slash", "\x1bOo", {0xE0, 0x35, 0xE0, 0xB5}},
          {"grey Enter", "\x1bOM", {0xE0, 0x1C, 0xE0, 0x9C}},
          {"Shift-Tab", "\x1b[Z", {0x2A, 0x0F, 0x8F, 0xAA}},
          {"modifyOtherKeys Ctrl-a", "\x1b[27;5;97~", {0x1D, 0x1E, 0x9E, 0x9D}},
          {"modifyOtherKeys Shift-Escape", "\x1b[27;2;27~", {0x2A, 0x01, 0x81, 0xAA}},
          {"modifyOtherKeys Ctrl-Enter", "\x1b[27;5;13~", {0x1D, 0x1C, 0x9C, 0x9D}},
          {"modifyOtherKeys Ctrl-Tab", "\x1b[27;5;9~", {0x1D, 0x0F, 0x8F, 0x9D}},
          {"modifyOtherKeys Ctrl-Backspace", "\x1b[27;5;127~", {0x1D, 0x0E, 0x8E, 0x9D}},
          {"formatOtherKeys Ctrl-a: no release will come", "\x1b[97;5u", {0x1D, 0x1E, 0x9E, 0x9D}},
          {"two keys: the first goes up before the second", "ab", {0x1E, 0x9E, 0x30, 0xB0}},
          {"no US key makes it", "\xc3\xa9", {}},
          // The whole of each UTF-8 sequence goes, however long, and nothing after it with it.
          {"three bytes, no key", "\xe2\x82\xac", {}},
          {"three bytes, then a key",
           "\xe2\x82\xac"
           "a",
           {0x1E, 0x9E}},
          {"four bytes, then a key",
           "\xf0\x9f\x8e\xb5"
           "a",
           {0x1E, 0x9E}},
          {"late reply to a query", "\x1b[?1u\x1b[?62;22c", {}},
          {"paste brackets", "\x1b[200~\x1b[201~", {}},
      },
      false);
}

TEST(KeyInput, KittyReportsGiveRealPressRepeatAndRelease) {
  RunCases(
      {
          {"press and release", "\x1b[97u\x1b[97;1:3u", {0x1E, 0x9E}},
          {"repeat sends the make again", "\x1b[97u\x1b[97;1:2u\x1b[97;1:3u", {0x1E, 0x1E, 0x9E}},
          {"held: no release until the terminal says so", "\x1b[97u", {0x1E}},
          {"Shift reported by itself, plus on the keypad",
           "\x1b[57441;2u\x1b[61;2u\x1b[61;2:3u\x1b[57441;1:3u",
           {0x2A, 0x4E, 0xCE, 0xAA}},
          {"Shift let go first: plus still comes up as plus",
           "\x1b[57441;2u\x1b[61;2u\x1b[57441;1:3u\x1b[61;1:3u",
           {0x2A, 0x4E, 0xAA, 0xCE}},
          {"minus", "\x1b[45u\x1b[45;1:3u", {0x4A, 0xCA}},
          {"Enter with its release", "\x1b[13u\x1b[13;1:3u", {0x1C, 0x9C}},
          {"Escape", "\x1b[27u\x1b[27;1:3u", {0x01, 0x81}},
          {"Backspace", "\x1b[127u\x1b[127;1:3u", {0x0E, 0x8E}},
          {"Up", "\x1b[A\x1b[1;1:3A", {0xE0, 0x48, 0xE0, 0xC8}},
          {"F1", "\x1b[P\x1b[1;1:3P", {0x3B, 0xBB}},
          {"PgUp", "\x1b[5~\x1b[5;1:3~", {0xE0, 0x49, 0xE0, 0xC9}},
          {"F12 repeat", "\x1b[24~\x1b[24;1:2~\x1b[24;1:3~", {0x58, 0x58, 0xD8}},
          {"keypad plus", "\x1b[57413u\x1b[57413;1:3u", {0x4E, 0xCE}},
          {"keypad Enter is the grey Enter",
           "\x1b[57414u\x1b[57414;1:3u",
           {0xE0, 0x1C, 0xE0, 0x9C}},
          {"Right Ctrl", "\x1b[57448;5u\x1b[57448;1:3u", {0xE0, 0x1D, 0xE0, 0x9D}},
          {"release of a key pressed before we listened", "\x1b[13;1:3u", {}},
          {"keypad 1 pressed, let go as keypad End (Num Lock or Shift changed meanwhile)",
           "\x1b[57400;129u\x1b[57424;2:3u",
           {0x4F, 0xCF}},
          // What a press became holds for its repeats and its release alone.
          {"Shift let go, the repeat is still plus",
           "\x1b[57441;2u\x1b[61;2u\x1b[57441;1:3u\x1b[61;1:2u\x1b[61;1:3u",
           {0x2A, 0x4E, 0xAA, 0x4E, 0xCE}},
          {"pasted text still gets synthesized releases", "a", {0x1E, 0x9E}},
          // foot reports nothing of a key let go in another window.
          {"keys down as the window loses the keyboard go up",
           "\x1b[57441;2u\x1b[57413;2u\x1b[O\x1b[57413;1:3u",
           {0x2A, 0x4E, 0xAA, 0xCE}},
          {"the window gets the keyboard back: nothing", "\x1b[I", {}},
      },
      true);
}

// The feeder would drop a release of a key that is up; the decoder does not even make one: a
// release the terminal repeats is as one of a key pressed before we listened.
TEST(KeyInput, KittyReleaseIsReportedOnceAPress) {
  KeyDecoder decoder;
  decoder.SetKittyActive(true);
  std::vector<KeyEvent> events;
  decoder.Feed("\x1b[61;2u\x1b[61;1:3u\x1b[61;1:3u", Clock::time_point{}, events);
  EXPECT_EQ(events, (std::vector<KeyEvent>{{pc_key::kKeypadPlus, 0, KeyAction::kPress, true},
                                           {pc_key::kKeypadPlus, 0, KeyAction::kRelease, true}}));
}

TEST(KeyInput, LoneEscapeWaitsForItsTimeout) {
  KeyInput keys;
  keys.Type("\x1b");
  keys.Wait(KeyDecoder::kEscapeTimeout - milliseconds(2));
  EXPECT_EQ(keys.Sent(), Bytes{}) << "could still be a sequence";
  keys.Type("[A");
  keys.Wait(milliseconds(200));
  EXPECT_EQ(keys.Sent(), (Bytes{0xE0, 0x48, 0xE0, 0xC8}));

  KeyInput alone;
  alone.Type("\x1b");
  alone.Wait(KeyDecoder::kEscapeTimeout + milliseconds(1));
  EXPECT_EQ(alone.Sent(), Bytes{0x01});
}

// An Escape and the key after it in one write (as tmux sends them after its escape-time) are
// two keys at once; with the kitty protocol Escape is a sequence of its own and goes at once.
TEST(KeyInput, EscapeThatCannotBeASequenceGoesWithoutWaiting) {
  KeyInput tmux;
  tmux.Type("\x1b\x1b[17~");
  EXPECT_EQ(tmux.Sent(), Bytes{0x01}) << "Escape at once, then F6 once the program has read it";

  KeyInput kitty(/*kitty=*/true);
  kitty.Type("\x1b[27u");
  EXPECT_EQ(kitty.Sent(), Bytes{0x01});
}

TEST(KeyInput, BreakWaitsForTheProgramToReadTheMake) {
  KeyInput keys;
  keys.Type("a");
  keys.Wait(milliseconds(300), /*programReads=*/false);
  EXPECT_EQ(keys.Sent(), Bytes{0x1E});
  keys.Wait(milliseconds(1));
  EXPECT_EQ(keys.Sent(), (Bytes{0x1E, 0x9E})) << "hold long over: up at the first read";
}

TEST(KeyInput, BreakWaitsForTheHold) {
  KeyInput keys;
  keys.Type("a");
  keys.Wait(milliseconds(70));
  EXPECT_EQ(keys.Sent(), Bytes{0x1E});
  keys.Wait(milliseconds(20));
  EXPECT_EQ(keys.Sent(), (Bytes{0x1E, 0x9E}));
}

TEST(KeyInput, PrefixedBytesGoOneAtATime) {
  KeyInput keys;
  keys.Type("\x1b[A");
  EXPECT_EQ(keys.Sent(), Bytes{0xE0}) << "the make waits until E0h was read and noted";
  keys.Port().ProgramRead();
  keys.Type("");
  EXPECT_EQ(keys.Sent(), Bytes{0xE0});
  keys.Port().ProgramRead();
  keys.Type("");
  keys.Wait(milliseconds(1), false);
  EXPECT_EQ(keys.Sent(), (Bytes{0xE0, 0x48}));

  KeyInput unread;
  unread.Type("\x1b[A");
  unread.Wait(milliseconds(3), false);
  EXPECT_EQ(unread.Sent(), (Bytes{0xE0, 0x48})) << "or until a couple of ms passed";
}

// F10 typed where the terminal reports releases, while the host is too busy to let the woken
// program run: its reads come late, but it gets the press before the release.
TEST(KeyInput, AByteWaitsWhileTheProgramHasNotHadItsTurn) {
  for (milliseconds late : {milliseconds(5), milliseconds(60), milliseconds(400)}) {
    KeyInput keys(/*kitty=*/true);
    keys.Wait(milliseconds(10));  // the loop waits for a key
    keys.Port().hadItsTurn = false;
    keys.Type("\x1b[21~\x1b[21;1:3~");
    keys.Wait(late, /*programReads=*/false);
    EXPECT_EQ(keys.Sent(), Bytes{0x44}) << late.count() << " ms";
    const std::optional<Clock::time_point> due = keys.Feeder().Deadline();
    ASSERT_TRUE(due.has_value());
    EXPECT_GT(*due, keys.Now()) << "asked again a little later, not in a loop";
    keys.Port().hadItsTurn = true;
    keys.Wait(milliseconds(100));
    EXPECT_EQ(keys.Sent(), (Bytes{0x44, 0xC4})) << late.count() << " ms";
    ASSERT_FALSE(keys.Port().commands.empty()) << late.count() << " ms";
    EXPECT_EQ(keys.Port().commands.front(), 0x44) << late.count() << " ms";
  }
}

// The demo reads port 60h once a frame, between waits for the retrace. A tap shorter than a
// frame, where the terminal or the window reports the release, must still show as the press.
TEST(KeyInput, AQuickTapReachesAProgramThatReadsThePortOnceAFrame) {
  for (int pressedAt : {1, 7, 13}) {
    for (int held : {1, 6, 12}) {
      KeyInput keys(/*kitty=*/true);
      auto frame = [&keys](int ms) {
        keys.Wait(milliseconds(ms), /*programReads=*/false);
        keys.Port().ProgramRead();
      };
      for (int i = 0; i < 3; ++i) frame(14);
      keys.Wait(milliseconds(pressedAt), false);
      keys.Type("\x1b[27u");
      keys.Wait(milliseconds(held), false);
      keys.Type("\x1b[27;1:3u");
      for (int i = 0; i < 10; ++i) frame(14);
      EXPECT_EQ(keys.Port().commands, (Bytes{0x01, 0x81}))
          << "pressed " << pressedAt << " ms into a frame, held " << held << " ms";
    }
  }
}

TEST(KeyInput, AutoRepeatKeepsTheKeyDown) {
  // A terminal's auto-repeat: the press, the first repeat 500 ms later, then every 33 ms.
  KeyInput keys;
  keys.Type("+");
  keys.Wait(milliseconds(500));
  for (int i = 0; i < 30; ++i) {
    keys.Type("+");
    keys.Wait(milliseconds(33));
  }
  keys.Wait(milliseconds(300));
  const Bytes& sent = keys.Sent();
  ASSERT_GE(sent.size(), 4u);
  // Tapped, let go; then down from the first repeat to the end, with typematic makes only.
  EXPECT_EQ(sent[0], 0x4E);
  EXPECT_EQ(sent[1], 0xCE);
  for (size_t i = 2; i + 1 < sent.size(); ++i) EXPECT_EQ(sent[i], 0x4E) << i;
  EXPECT_EQ(sent.back(), 0xCE);
}

TEST(KeyInput, QuickTapsEachReachTheCommandLoopAsPressAndRelease) {
  // F6 typed three times, as fast as a person can: each tap is a press and a release the
  // command loop sees, so F6 toggles three times.
  for (int gap : {120, 90, 75}) {
    KeyInput keys;
    keys.Wait(milliseconds(10));  // the loop waits for a key
    for (int i = 0; i < 3; ++i) {
      keys.Type("\x1b[17~");
      keys.Wait(milliseconds(gap));
    }
    keys.Wait(milliseconds(300));
    EXPECT_EQ(keys.Port().commands, (Bytes{0x40, 0xC0, 0x40, 0xC0, 0x40, 0xC0})) << gap << " ms";
  }
}

TEST(KeyInput, ReleaseAndPressOfTheSameKeyWaitForTheProgramToNoteThePort) {
  // The second tap comes before the first one's hold is over: the release goes out at once,
  // and the new make only after the program has read the release and noted the port again.
  KeyInput keys;
  keys.Wait(milliseconds(10));
  keys.Type("\x1b[17~");
  keys.Wait(milliseconds(75));
  keys.Type("\x1b[17~");
  EXPECT_EQ(keys.Sent(), (Bytes{0x40, 0xC0})) << "the release alone";
  keys.Wait(milliseconds(1));
  EXPECT_EQ(keys.Sent(), (Bytes{0x40, 0xC0})) << "read once: the loop has not noted it yet";
  keys.Wait(milliseconds(1));
  EXPECT_EQ(keys.Sent(), (Bytes{0x40, 0xC0, 0x40}));
}

TEST(KeyInput, KeyPressedTwiceIsSeenTwice) {
  KeyInput keys;
  keys.Type("\x1b[B");
  keys.Wait(milliseconds(250));
  keys.Type("\x1b[B");
  keys.Wait(milliseconds(500));
  EXPECT_EQ(keys.Sent(), (Bytes{0xE0, 0x50, 0xE0, 0xD0, 0xE0, 0x50, 0xE0, 0xD0}));
}

TEST(KeyInput, AnotherKeyReleasesTheHeldOneFirst) {
  KeyInput keys;
  keys.Type("a");
  keys.Wait(milliseconds(20));
  keys.Type("B");
  keys.Wait(milliseconds(500));
  EXPECT_EQ(keys.Sent(), (Bytes{0x1E, 0x9E, 0x2A, 0x30, 0xB0, 0xAA}));
}

TEST(KeyInput, ReleaseAllLetsHeldKeysGo) {
  testing::FakePort port;
  KeyFeeder feeder(port);
  Clock::time_point t{};
  feeder.OnKey(KeyEvent{0x1E, 0, KeyAction::kPress, true}, t);
  feeder.OnKey(KeyEvent{0x30, kModShift, KeyAction::kPress, false}, t);
  feeder.ReleaseAll();
  for (int i = 0; i < 20; ++i) {
    t += milliseconds(3);
    feeder.Pump(t);
  }
  // The reported key is still down when the pasted one comes; both go up at the end.
  EXPECT_EQ(port.sent, (Bytes{0x1E, 0x2A, 0x30, 0xB0, 0xAA, 0x9E}));
  EXPECT_FALSE(feeder.Busy());
}

// A burst or a paste is more than any keyboard holds: the program gets the first sixteen keys
// and is then at once with the user again, both where the terminal reports releases and where
// it does not.
TEST(KeyInput, ABurstOfKeysIsCutAtSixteenAndTheNextKeyIsNotKeptWaiting) {
  for (bool kitty : {false, true}) {
    KeyInput keys(kitty);
    std::string burst;
    for (int i = 0; i < 4000; ++i) {
      const char c = static_cast<char>('a' + i % 26);
      // With the kitty protocol every key is a press and a release.
      burst += kitty
                   ? "\x1b[" + std::to_string(int(c)) + "u\x1b[" + std::to_string(int(c)) + ";1:3u"
                   : std::string(1, c);
    }
    keys.Type(burst);
    keys.Wait(milliseconds(3000));
    size_t makes = 0, breaks = 0;
    for (uint8_t b : keys.Sent()) (b & 0x80 ? breaks : makes) += 1;
    EXPECT_EQ(makes, KeyFeeder::kMaxWaitingKeys) << kitty;
    EXPECT_EQ(breaks, makes) << "every key that went down came up";
    // F10 after the burst reaches the program as soon as it would have without one.
    keys.Sent().clear();
    keys.Type(kitty ? "\x1b[21~\x1b[21;1:3~" : "\x1b[21~");
    keys.Wait(milliseconds(20));
    ASSERT_FALSE(keys.Sent().empty()) << kitty;
    EXPECT_EQ(keys.Sent().front(), 0x44) << kitty;
  }
}

}  // namespace
}  // namespace host
