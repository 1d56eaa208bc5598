#include "vpc/chips/speaker_port.h"

#include <gtest/gtest.h>

#include "edge_recorder.h"

namespace vpc {
namespace {

using test::Edge;
using test::EdgeRecorder;

class Speaker : public ::testing::Test {
 protected:
  void SetUp() override { port.SetLevelListener(&EdgeRecorder::Record, &recorder); }
  // PrepareSpeakerChannel at `now`, with the port 61h read-modify-write.
  void Prepare(Clock now) {
    pit.Write(0x43, 0xB6, now);
    pit.Write(0x42, 0x00, now);
    pit.Write(0x42, 0x00, now);
    port.Write(static_cast<uint8_t>(port.Read(now) | 0x03), now);
    pit.Write(0x43, 0x90, now);
  }
  Pit pit;
  SpeakerPort port{pit};
  EdgeRecorder recorder;
};

TEST_F(Speaker, PowerOnIsSilentAndReadsBack) {
  EXPECT_FALSE(port.Level());
  EXPECT_EQ(port.Read(0) & 0x0F, 0x00);
  EXPECT_EQ(port.Read(0) & 0x20, 0x20);  // channel 2 OUT high (mode 3, gate low)
  port.Write(0x0C, 10);
  EXPECT_EQ(port.Read(10) & 0x0F, 0x0C);
  EXPECT_TRUE(recorder.edges.empty());
}

TEST_F(Speaker, RefreshBitToggles) {
  const uint8_t a = port.Read(0) & 0x10;
  const uint8_t b = port.Read(SpeakerPort::kRefreshToggleClocks) & 0x10;
  EXPECT_NE(a, b);
}

TEST_F(Speaker, PreparationThenTicksGivePulses) {
  Prepare(100);
  // The port write brings the level up (OUT high in mode 3), the 90h control word down.
  EXPECT_EQ(recorder.edges, (std::vector<Edge>{{100, true}, {100, false}}));
  EXPECT_EQ(port.Read(100) & 0x23, 0x03);  // bits set, OUT low
  recorder.edges.clear();
  const Clock w = 1000;
  pit.Write(0x42, 20, w);
  pit.Write(0x42, 30, w + 65);
  pit.Write(0x42, 200, w + 130);
  pit.AdvanceTo(w + 194);  // the next tick would come at w + 195, before the count runs out
  EXPECT_EQ(recorder.edges,
            (std::vector<Edge>{{w + 20, true}, {w + 65, false}, {w + 95, true}, {w + 130, false}}));
}

TEST_F(Speaker, DataBitOffSilencesButTheTimerRunsOn) {
  Prepare(100);
  recorder.edges.clear();
  pit.Write(0x42, 20, 1000);
  port.Write(static_cast<uint8_t>(port.Read(1010) & ~0x03), 1010);  // F12: speaker off
  pit.Write(0x42, 20, 1065);
  pit.AdvanceTo(2000);
  EXPECT_TRUE(recorder.edges.empty());
  EXPECT_FALSE(port.Level());
  // The gate was low meanwhile, so the last count is still to run once it is raised again.
  port.Write(static_cast<uint8_t>(port.Read(2000) | 0x03), 2000);
  pit.AdvanceTo(2100);
  EXPECT_EQ(recorder.edges, (std::vector<Edge>{{2020, true}}));
}

// The silent sink in real time takes the listener away while a sound plays and gives it back:
// each listener gets the edges of its own stretch, and the level goes on meanwhile.
TEST_F(Speaker, ListenerChangedWhileASoundPlays) {
  Prepare(100);
  recorder.edges.clear();
  EdgeRecorder other;
  pit.Write(0x42, 20, 1000);
  pit.AdvanceTo(1010);
  port.SetLevelListener(&EdgeRecorder::Record, &other);
  pit.Write(0x42, 20, 1065);
  port.SetLevelListener(nullptr, nullptr);
  pit.AdvanceTo(1100);
  EXPECT_TRUE(port.Level());
  pit.Write(0x42, 20, 1130);
  EXPECT_FALSE(port.Level());
  EXPECT_EQ(port.Read(1131) & 0x20, 0x00);
  port.SetLevelListener(&EdgeRecorder::Record, &recorder);
  pit.AdvanceTo(1200);
  EXPECT_TRUE(port.Level());
  EXPECT_EQ(other.edges, (std::vector<Edge>{{1020, true}, {1065, false}}));
  EXPECT_EQ(recorder.edges, (std::vector<Edge>{{1150, true}}));
}

TEST_F(Speaker, DataBitAloneGatesTheLevel) {
  struct Case {
    uint8_t bits;
    bool level;
  };
  // Mode 0 count run out, so OUT is high; bit 0 (gate) does not matter to mode 0's high OUT.
  Prepare(100);
  pit.Write(0x42, 5, 200);
  pit.AdvanceTo(300);
  const Case cases[] = {{0x03, true}, {0x01, false}, {0x02, true}, {0x00, false}, {0x03, true}};
  Clock t = 400;
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.bits));
    port.Write(c.bits, t);
    EXPECT_EQ(port.Level(), c.level);
    t += 10;
  }
  for (size_t i = 1; i < recorder.edges.size(); ++i) {
    EXPECT_LE(recorder.edges[i - 1].when, recorder.edges[i].when);
    EXPECT_NE(recorder.edges[i - 1].level, recorder.edges[i].level);
  }
}

}  // namespace
}  // namespace vpc
