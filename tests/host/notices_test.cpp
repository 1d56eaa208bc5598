// The notices' title: a notice posted again moves to its end, so that the title's last words
// say how things stand (the sound device gone, back, gone again), and nothing shows twice.
#include "host/notices.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Notices, OnePostedAgainMovesToTheEndOfTheTitle) {
  std::string shown;
  host::SetNoticeTitleSink([&shown](const std::string& title) { shown = title; });
  host::PostNotice("gone: first");
  host::PostNotice("back: second");
  EXPECT_EQ(shown.substr(shown.find("gone: first")), "gone: first; back: second");
  host::PostNotice("gone: first");
  EXPECT_EQ(shown.substr(shown.find("back: second")), "back: second; gone: first");
  EXPECT_EQ(shown.find("gone: first"), shown.rfind("gone: first")) << shown;
  EXPECT_EQ(host::NoticeTitle(), shown);
  host::SetNoticeTitleSink(nullptr);
  testing::internal::CaptureStderr();
  host::PrintHeldNotices();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "quarn: back: second\nquarn: gone: first\n");
}

}  // namespace
