// The private X server's own limits: a server that stops answering fails the test that waits
// on it, with what it waited for, instead of holding it until ctest ends it with nothing said.
#include "x_session.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sanitizers.h"

namespace {

using namespace std::chrono_literals;

// What `steps` report as failures, which would otherwise fail this test.
template <typename Steps>
std::vector<std::string> FailuresOf(Steps steps) {
  ::testing::TestPartResultArray failures;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    steps();
  }
  std::vector<std::string> messages;
  for (int i = 0; i < failures.size(); ++i)
    messages.push_back(failures.GetTestPartResult(i).message());
  return messages;
}

class XSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // On its way back from a broken connection Xlib unlocks the display's mutex twice (once in
    // its handling of the error, once in the call), which ThreadSanitizer rightly reports.
    if (kUnderThreadSanitizer)
      GTEST_SKIP() << "Xlib's return from a broken connection is not ThreadSanitizer-clean";
    ASSERT_TRUE(x_.Ok()) << "no Xvfb";
    x_.Freeze();
  }
  void TearDown() override { x_.Thaw(); }

  xtest::XSession x_{320, 240, 1s};
};

TEST_F(XSessionTest, AServerThatDoesNotAnswerFailsTheCallWithWhatItWaitedFor) {
  unsigned long window = 1;
  xtest::Capture picture;
  int xdotool = 0;
  const auto start = std::chrono::steady_clock::now();
  const std::vector<std::string> failures = FailuresOf([&] {
    window = x_.FindWindow("quarn: ", 60s);
    // The connection is cut now: nothing more is asked of the server, nor said.
    picture = x_.Grab(window);
    x_.Close(window);
    xdotool = x_.Xdotool("key a");
  });
  // Not the 60 s the window was looked for.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  EXPECT_EQ(window, 0u);
  EXPECT_EQ(picture.width, 0);
  EXPECT_EQ(xdotool, -1);
  EXPECT_FALSE(x_.Ok());
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("did not answer XQueryTree and the windows' names within 1000 ms "
                             "(Xvfb: pid "),
            std::string::npos)
      << failures[0];
  // A stopped process.
  EXPECT_NE(failures[0].find(", state T"), std::string::npos) << failures[0];
}

TEST_F(XSessionTest, AnXdotoolThatDoesNotEndFailsWithWhatTheServerWasDoing) {
  int xdotool = 0;
  unsigned long window = 1;
  const std::vector<std::string> failures = FailuresOf([&] {
    // It waits for ever on a connection of its own.
    xdotool = x_.Xdotool("key a");
    // The session waits no more on that server either.
    window = x_.FindWindow("quarn: ", 60s);
  });
  EXPECT_EQ(xdotool, -1);
  EXPECT_EQ(window, 0u);
  EXPECT_FALSE(x_.Ok());
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("xdotool key a did not end within 1000 ms (xdotool: pid "),
            std::string::npos)
      << failures[0];
  EXPECT_NE(failures[0].find("; Xvfb: pid "), std::string::npos) << failures[0];
}

}  // namespace
