// Key scripts and the host's options: what a user writes and what a bad line tells them.
#include "host/key_script.h"

#include <gtest/gtest.h>

#include "host/host_options.h"
#include "host/text/quoted.h"
#include "status_testing.h"

namespace {

using host::KeyCodes;
using host::ScriptStep;

TEST(KeyScriptTest, StepsAndKeysParseToScanCodes) {
  const host::Result<std::vector<ScriptStep>> parsed = host::ParseKeyScript(
      "# a comment\n"
      "wait 250\n"
      "\n"
      "tap F6   # backwards\n"
      "press kp+\n"
      "release KP+\r\n"
      "tap Up\n"
      "dump /tmp/screen.bin\n"
      "SHOT /tmp/screen.png\n");
  ASSERT_TRUE(Ok(parsed));
  const std::vector<ScriptStep>& steps = parsed.value();
  ASSERT_EQ(steps.size(), 7u);
  EXPECT_EQ(steps[0].kind, ScriptStep::Kind::kWait);
  EXPECT_EQ(steps[0].milliseconds, 250u);
  EXPECT_EQ(steps[1].key.make, (std::vector<uint8_t>{0x40}));
  EXPECT_EQ(steps[1].key.release, (std::vector<uint8_t>{0xC0}));
  EXPECT_EQ(steps[2].kind, ScriptStep::Kind::kPress);
  EXPECT_EQ(steps[2].key.make, (std::vector<uint8_t>{0x4E}));
  EXPECT_EQ(steps[3].kind, ScriptStep::Kind::kRelease);
  // Grey keys come with their E0 prefix, on the way down and up.
  EXPECT_EQ(steps[4].key.make, (std::vector<uint8_t>{0xE0, 0x48}));
  EXPECT_EQ(steps[4].key.release, (std::vector<uint8_t>{0xE0, 0xC8}));
  EXPECT_EQ(steps[5].path, "/tmp/screen.bin");
  EXPECT_EQ(steps[5].line, 8);
  EXPECT_EQ(steps[6].kind, ScriptStep::Kind::kShot);
  EXPECT_EQ(steps[6].path, "/tmp/screen.png");
}

// As a Windows editor may save it: a byte-order mark first and CR LF line ends. Only at the
// start is the mark not part of the text.
TEST(KeyScriptTest, AByteOrderMarkAtTheStartIsNotPartOfTheFirstStep) {
  const host::Result<std::vector<ScriptStep>> parsed =
      host::ParseKeyScript("\xEF\xBB\xBFwait 250\r\ntap F10\r\n");
  ASSERT_TRUE(Ok(parsed));
  ASSERT_EQ(parsed.value().size(), 2u);
  EXPECT_EQ(parsed.value()[0].kind, ScriptStep::Kind::kWait);
  EXPECT_EQ(parsed.value()[0].milliseconds, 250u);
  EXPECT_FALSE(Ok(host::ParseKeyScript("wait 250\n\xEF\xBB\xBFtap F10\n")));
}

// What a runner of the events does: every stretch of waiting in order, 0 for a key byte.
std::vector<uint64_t> Stretches(const std::vector<host::ScriptEvent>& events) {
  std::vector<uint64_t> out;
  for (const host::ScriptEvent& e : events) {
    if (e.kind == host::ScriptEvent::Kind::kKeyByte) out.push_back(0);
    if (e.kind == host::ScriptEvent::Kind::kWaited)
      for (uint64_t i = 0; i < e.times && out.size() < 100; ++i) out.push_back(e.milliseconds);
  }
  return out;
}

// Waits come in stretches of at most 100 ms, for a stop to be looked for between them; the
// longest wait a line may ask for is not ten million events in memory (a script of a few such
// lines ran out of memory and aborted).
TEST(KeyScriptTest, WaitsAreStretchesOfAtMost100MsHoweverLong) {
  const host::Result<std::vector<host::ScriptStep>> short_ =
      host::ParseKeyScript("wait 250\ntap A\nwait 100\n");
  ASSERT_TRUE(short_.ok());
  EXPECT_EQ(Stretches(host::ScriptEvents(short_.value())),
            (std::vector<uint64_t>{100, 100, 50, 0, 50, 0, 100}));

  const host::Result<std::vector<host::ScriptStep>> longest =
      host::ParseKeyScript("wait 999999999\nwait 999999999\ntap F10\n");
  ASSERT_TRUE(longest.ok());
  const std::vector<host::ScriptEvent> events = host::ScriptEvents(longest.value());
  EXPECT_LT(events.size(), 20u);
  uint64_t total = 0;
  for (const host::ScriptEvent& e : events) {
    if (e.kind == host::ScriptEvent::Kind::kWaited) {
      EXPECT_LE(e.milliseconds, 100u);
      total += e.times * e.milliseconds;
    }
  }
  EXPECT_EQ(total, 2 * 999999999u + host::kTapHoldMs);
}

TEST(KeyScriptTest, EveryListedNameIsAKey) {
  for (const std::string& name : host::KeyNames()) {
    KeyCodes codes;
    EXPECT_TRUE(host::LookUpKey(name, codes)) << name;
    EXPECT_EQ(codes.release.back(), codes.make.back() | 0x80) << name;
  }
}

TEST(KeyScriptTest, ABadLineIsReportedWithItsNumber) {
  const struct {
    const char* script;
    const char* error;
  } cases[] = {
      {"wait 10\ntap F13\n", "2: unknown key 'F13'"},
      {"wait soon\n", "1: 'wait' needs a number of milliseconds, not 'soon'"},
      {"tap\n", "1: 'tap' needs an argument"},
      {"\n\nhop A\n", "3: unknown step 'hop' (wait, tap, press, release, dump or shot)"},
      {"tap A B\n", "1: unexpected 'B' after 'tap A'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FailureOf(host::ParseKeyScript(c.script)), c.error) << c.script;
  }
}

// A script is the user's file, but what a message shows of it must not talk to the terminal.
TEST(KeyScriptTest, MessagesQuoteWhatTheyShowOfTheScript) {
  const struct {
    std::string script, error;
  } cases[] = {
      {"tap \x1b]0;owned\x07\n", "1: unknown key '\\x1B]0;owned\\x07'"},
      {"wait \x9b"
       "31m\n",
       "1: 'wait' needs a number of milliseconds, not '\\x9B31m'"},
      {"tap \xc2\x9b"
       "2J\n",
       "1: unknown key '\\xC2\\x9B2J'"},
      {"tap Grüße\n", "1: unknown key 'Grüße'"},
      {"hop" + std::string(1 << 20, 'x') + " A\n",
       "1: unknown step 'hop" + std::string(57, 'x') +
           "…' (wait, tap, press, release, dump or shot)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FailureOf(host::ParseKeyScript(c.script)), c.error);
  }
}

TEST(QuotedTest, ControlsAndBrokenUtf8AreEscapedAndLongTextIsCut) {
  const struct {
    std::string text;
    size_t limit;
    std::string shown;
  } cases[] = {
      {"plain text", 60, "plain text"},
      {"tab\there\r\n", 60, "tab\\x09here\\x0D\\x0A"},
      {"\x7f\x80\xff", 60, "\\x7F\\x80\\xFF"},
      {"\xe2\x82", 60, "\\xE2\\x82"},           // cut short
      {"\xc0\xaf", 60, "\\xC0\\xAF"},           // overlong '/'
      {"\xed\xa0\x80", 60, "\\xED\\xA0\\x80"},  // a surrogate
      {"日本語のファイル", 3, "日本語…"},
      {"abc", 3, "abc"},
      {"abcd", 3, "abc…"},
  };
  for (const auto& c : cases) EXPECT_EQ(host::Quoted(c.text, c.limit), c.shown) << c.text;
}

TEST(HostOptionsTest, OptionsComeFirstAndTheRestIsTheProgramsCommandTail) {
  const char* argv[] = {
      "quarn", "--display=none", "--audio=wav:out.wav", "--keys=k.txt", "song.raw", "--extra", "x"};
  host::HostOptions options;
  ASSERT_TRUE(Ok(host::ParseHostOptions(7, argv, options)));
  EXPECT_EQ(options.display, host::DisplayKind::kNone);
  EXPECT_EQ(options.audio, host::AudioKind::kWav);
  EXPECT_EQ(options.wavPath, "out.wav");
  EXPECT_EQ(options.keysPath, "k.txt");
  EXPECT_EQ(options.programArguments, (std::vector<std::string>{"song.raw", "--extra", "x"}));

  const char* dashes[] = {"quarn", "--", "--help"};
  host::HostOptions afterDashes;
  ASSERT_TRUE(Ok(host::ParseHostOptions(3, dashes, afterDashes)));
  EXPECT_FALSE(afterDashes.help);
  EXPECT_EQ(afterDashes.programArguments, (std::vector<std::string>{"--help"}));

  const char* window[] = {"quarn", "--display=window", "--aspect=square", "song.raw"};
  host::HostOptions windowed;
  ASSERT_TRUE(Ok(host::ParseHostOptions(4, window, windowed)));
  EXPECT_EQ(windowed.display, host::DisplayKind::kWindow);
  EXPECT_EQ(windowed.aspect, host::Aspect::kSquare);
  EXPECT_EQ(host::HostOptions{}.aspect, host::Aspect::kCrt);

  for (const char* bad :
       {"--audio=mp3", "--display=x11", "--frobnicate", "--audio=wav:", "--aspect=wide"}) {
    const char* args[] = {"quarn", bad};
    host::HostOptions o;
    const host::Status parsed = host::ParseHostOptions(2, args, o);
    EXPECT_FALSE(parsed.ok()) << bad;
    EXPECT_FALSE(parsed.message().empty());
  }

  // An option of ours without its value ("--keys FILE", as other programs take it) is told its
  // form, not called unknown.
  const struct {
    const char* arg;
    const char* says;
  } valueless[] = {
      {"--keys", "--keys needs a value: --keys=PATH"},
      {"--keys=", "--keys= needs a value: --keys=PATH"},
      {"--display", "--display needs a value: --display=terminal|window|none|auto"},
      {"--audio", "--audio needs a value: --audio=auto|wav:PATH|none"},
      {"--speaker", "--speaker needs a value: --speaker=signal|pc|piezo"},
      {"--aspect", "--aspect needs a value: --aspect=crt|square"},
  };
  for (const auto& c : valueless) {
    const char* args[] = {"quarn", c.arg, "file.txt", "song.raw"};
    host::HostOptions o;
    const host::Status parsed = host::ParseHostOptions(4, args, o);
    EXPECT_FALSE(parsed.ok()) << c.arg;
    EXPECT_EQ(parsed.message().rfind(c.says, 0), 0u) << parsed.message();
  }
}

TEST(HostOptionsTest, AutoDisplayIsTheTerminalThenADesktopsWindowThenNone) {
  const struct {
    bool terminal;
    const char* x11;
    const char* wayland;
    host::DisplayKind picked;
  } cases[] = {
      {true, ":0", nullptr, host::DisplayKind::kTerminal},
      {true, nullptr, nullptr, host::DisplayKind::kTerminal},
      {false, ":0", nullptr, host::DisplayKind::kWindow},
      {false, nullptr, "wayland-0", host::DisplayKind::kWindow},
      {false, "", "", host::DisplayKind::kNone},
      {false, nullptr, nullptr, host::DisplayKind::kNone},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host::AutoDisplay(c.terminal, c.x11, c.wayland), c.picked)
        << c.terminal << " " << (c.x11 ? c.x11 : "-") << " " << (c.wayland ? c.wayland : "-");
  }
}

}  // namespace
