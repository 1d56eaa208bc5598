// The private X server's own limits: a server that stops answering fails the test that waits
// on it, with what it waited for, instead of holding it until ctest ends it with nothing said.
#include "x_session.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>

#include "sanitizers.h"

namespace {

using namespace std::chrono_literals;

TEST(XSessionTest, AServerThatDoesNotAnswerFailsTheTestWithWhatItWaitedFor) {
  // On its way back from a broken connection Xlib unlocks the display's mutex twice (once in
  // its handling of the error, once in the call), which ThreadSanitizer rightly reports.
  if (kUnderThreadSanitizer)
    GTEST_SKIP() << "Xlib's return from a broken connection is not ThreadSanitizer-clean";
  xtest::XSession x(320, 240, 1s);
  ASSERT_TRUE(x.Ok()) << "no Xvfb";
  x.Freeze();
  ::testing::TestPartResultArray failures;
  unsigned long window = 1;
  xtest::Capture picture;
  int xdotool = 0;
  const auto start = std::chrono::steady_clock::now();
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    window = x.FindWindow("quarn: ", 60s);
    // The connection is cut now: nothing more is asked of the server, nor said.
    picture = x.Grab(window);
    x.Close(window);
    // xdotool has a connection of its own, which it waits on for ever.
    xdotool = x.Xdotool("key a");
  }
  const auto took = std::chrono::steady_clock::now() - start;
  x.Thaw();
  EXPECT_EQ(window, 0u);
  EXPECT_EQ(picture.width, 0);
  EXPECT_FALSE(x.Ok());
  EXPECT_EQ(xdotool, -1);
  // Not the 60 s the window was looked for.
  EXPECT_LT(took, 30s);
  ASSERT_EQ(failures.size(), 2);
  const std::string server = failures.GetTestPartResult(0).message();
  EXPECT_NE(server.find("did not answer XQueryTree and the windows' names within 1000 ms (Xvfb: "
                        "pid "),
            std::string::npos)
      << server;
  // A stopped process.
  EXPECT_NE(server.find(", state T"), std::string::npos) << server;
  const std::string typed = failures.GetTestPartResult(1).message();
  EXPECT_NE(typed.find("xdotool key a did not end within 1000 ms"), std::string::npos) << typed;
}

}  // namespace
