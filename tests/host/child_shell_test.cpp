// What the DOS shell's relay keeps from the child: F12, which switches the speaker, in any of
// xterm's spellings, and nothing else.
#include "host/child_shell.h"

#include <gtest/gtest.h>

namespace {

TEST(WithoutF12, TakesF12OutWithOrWithoutModifiersAndLeavesTheRest) {
  const struct {
    std::string typed, rest;
    bool hadF12;
  } cases[] = {
      {"\x1b[24~", "", true},
      {"a\x1b[24;5~b", "ab", true},
      {"\x1b[24;12~\x1b[24~x", "x", true},
      {"\x1b[23~", "\x1b[23~", false},  // F11
      {"\x1b[241~", "\x1b[241~", false},
      {"\x1b[24;~", "\x1b[24;~", false},  // no modifier after the semicolon
      {"\x1b[24", "\x1b[24", false},      // cut short
      {"ls -l\r", "ls -l\r", false},
  };
  for (const auto& c : cases) {
    bool had = !c.hadF12;
    EXPECT_EQ(host::WithoutF12(c.typed, &had), c.rest) << c.typed.substr(1);
    EXPECT_EQ(had, c.hadF12) << c.typed.substr(1);
  }
}

}  // namespace
