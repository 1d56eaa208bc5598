// The --help lines and the options that need a value, both read from one table.
#include "host/text/option_table.h"

#include <gtest/gtest.h>

namespace {

using host::OptionHelp;

TEST(OptionTable, AMeaningStandsBesideItsFormWhereThereIsRoomElseBelowIt) {
  constexpr OptionHelp options[] = {
      {"--abcd", "fits exactly"},
      {"--abcde", "one over"},
      {"--keys=PATH", "first line\nsecond line"},
      {"--help, --version", ""},
  };
  EXPECT_EQ(host::OptionLines(options, 10),
            "  --abcd  fits exactly\n"
            "  --abcde\n"
            "          one over\n"
            "  --keys=PATH\n"
            "          first line\n"
            "          second line\n"
            "  --help, --version\n");
}

TEST(OptionTable, OnlyAnOptionThatNeedsAValueIsToldItsForm) {
  constexpr OptionHelp options[] = {
      {"--keys=PATH", "a key script"},
      {"--normalize[=DB]", "its value may be left out"},
      {"--ega", "no value"},
  };
  const struct {
    const char* arg;
    const char* form;
  } cases[] = {
      {"--keys", "--keys=PATH"}, {"--keys=", "--keys=PATH"}, {"--keys=a", ""}, {"--key", ""},
      {"--keysx", ""},           {"--normalize", ""},        {"--ega", ""},    {"--", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(host::FormNeedingValue(options, c.arg), c.form) << c.arg;
}

}  // namespace
