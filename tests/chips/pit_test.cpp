#include "vpc/chips/pit.h"

#include <gtest/gtest.h>

#include "edge_recorder.h"

namespace vpc {
namespace {

using test::Edge;
using test::EdgeRecorder;

// What SetTickDivisor writes.
void SetTickDivisor(Pit& pit, uint16_t divisor, Clock now) {
  pit.Write(0x43, 0x36, now);
  pit.Write(0x40, static_cast<uint8_t>(divisor & 0xFF), now);
  pit.Write(0x40, static_cast<uint8_t>(divisor >> 8), now);
}

// What PrepareSpeakerChannel does to the timer, with the gate (port 61h bit 0) raised at `now`.
void PrepareSpeakerChannel(Pit& pit, Clock now) {
  pit.Write(0x43, 0xB6, now);
  pit.Write(0x42, 0x00, now);
  pit.Write(0x42, 0x00, now);
  pit.SetGate2(true, now);
  pit.Write(0x43, 0x90, now);
}

TEST(Pit, PowerOnTicksAtTheBiosRate) {
  Pit pit;
  EXPECT_EQ(pit.NextIrq0After(0), 65536u);
  EXPECT_EQ(pit.NextIrq0After(65535), 65536u);
  EXPECT_EQ(pit.NextIrq0After(65536), 131072u);
  EXPECT_EQ(pit.Channel0Period(), 65536u);
}

struct DivisorCase {
  uint16_t divisor;
  uint8_t lo, hi;
  Clock period;
};

TEST(Pit, TickDivisorGivesTheIrq0Period) {
  const DivisorCase cases[] = {
      {65, 0x41, 0x00, 65}, {165, 0xA5, 0x00, 165}, {0, 0x00, 0x00, 65536}, {38, 0x26, 0x00, 38}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.divisor);
    EXPECT_EQ(c.divisor & 0xFF, c.lo);
    EXPECT_EQ(c.divisor >> 8, c.hi);
    Pit pit;
    const Clock w = 100000;
    SetTickDivisor(pit, c.divisor, w);
    EXPECT_EQ(pit.Channel0Period(), c.period);
    EXPECT_EQ(pit.NextIrq0After(w), w + c.period);
    EXPECT_EQ(pit.NextIrq0After(w + c.period - 1), w + c.period);
    EXPECT_EQ(pit.NextIrq0After(w + c.period), w + 2 * c.period);
    EXPECT_EQ(pit.NextIrq0After(w + 1000 * c.period + 1), w + 1001 * c.period);
  }
}

TEST(Pit, OldPeriodHoldsUntilTheHighByte) {
  Pit pit;
  SetTickDivisor(pit, 65, 0);
  pit.Write(0x43, 0x36, 650);
  EXPECT_EQ(pit.NextIrq0After(650), 715u);
  pit.Write(0x40, 0xA5, 700);
  EXPECT_EQ(pit.NextIrq0After(710), 715u);
  EXPECT_EQ(pit.NextIrq0After(715), 780u);
  pit.Write(0x40, 0x00, 790);
  EXPECT_EQ(pit.NextIrq0After(790), 790u + 165);
  EXPECT_EQ(pit.NextIrq0After(955), 955u + 165);
}

// The timer remembers the last IRQ moment it found, so that the next is found without a
// division: asked in any order, across a new divisor, it must still give the first one after t.
TEST(Pit, NextIrq0IsRightInWhateverOrderItIsAsked) {
  Pit pit;
  SetTickDivisor(pit, 65, 1000);
  const Clock first = 1000 + 65;
  auto expected = [&](Clock t, Clock start, Clock n) {
    return t < start ? start : start + ((t - start) / n + 1) * n;
  };
  const Clock asks[] = {0,    1064, 1065, 1066, 1129, 1130, 1131, 1065, 1195,  5000,
                        5001, 4000, 4001, 1200, 1194, 1195, 9999, 9998, 100000};
  for (Clock t : asks) EXPECT_EQ(pit.NextIrq0After(t), expected(t, first, 65)) << t;
  SetTickDivisor(pit, 38, 100000);
  for (Clock t : asks) {
    const Clock u = t + 100000;
    EXPECT_EQ(pit.NextIrq0After(u), expected(u, 100038, 38)) << u;
  }
}

class SpeakerChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    pit.SetChannel2Listener(&EdgeRecorder::Record, &recorder);
    SetTickDivisor(pit, 65, 0);
    PrepareSpeakerChannel(pit, 10);
    recorder.edges.clear();
  }
  Pit pit;
  EdgeRecorder recorder;
};

TEST_F(SpeakerChannel, PreparationLeavesOutputLowInModeZero) {
  Pit fresh;
  EdgeRecorder r;
  fresh.SetChannel2Listener(&EdgeRecorder::Record, &r);
  fresh.Write(0x43, 0xB6, 5);
  fresh.Write(0x42, 0x00, 5);
  fresh.Write(0x42, 0x00, 5);
  EXPECT_TRUE(fresh.Channel2Output(6));  // gate low: mode 3 holds the output high
  fresh.SetGate2(true, 7);
  EXPECT_TRUE(fresh.Channel2Output(7));
  fresh.Write(0x43, 0x90, 8);
  EXPECT_FALSE(fresh.Channel2Output(8));
  EXPECT_EQ(r.edges, (std::vector<Edge>{{8, false}}));
  // Low byte only: one byte is a complete count.
  fresh.Write(0x42, 30, 20);
  fresh.AdvanceTo(100);
  EXPECT_EQ(r.edges, (std::vector<Edge>{{8, false}, {50, true}}));
}

TEST_F(SpeakerChannel, CountsBelowTheDivisorGiveAPulseOfCountClocks) {
  const uint8_t counts[] = {1, 2, 17, 32, 64};
  Clock w = 1000;
  pit.Write(0x42, 0x00, w - 65);  // a tick that keeps the output low
  for (uint8_t count : counts) {
    SCOPED_TRACE(static_cast<int>(count));
    recorder.edges.clear();
    pit.Write(0x42, count, w);
    EXPECT_FALSE(pit.Channel2Output(w));
    pit.AdvanceTo(w + count - 1);
    EXPECT_TRUE(recorder.edges.empty());
    pit.AdvanceTo(w + 64);
    EXPECT_EQ(recorder.edges, (std::vector<Edge>{{w + count, true}}));
    w += 65;
    pit.Write(0x42, 0x00, w);  // the next tick pulls it low again
    EXPECT_EQ(recorder.edges.back(), (Edge{w, false}));
    w += 65;
  }
}

TEST_F(SpeakerChannel, CountsNotRunningOutBeforeTheNextTickKeepItLow) {
  const uint8_t counts[] = {65, 100, 200, 255, 0};
  Clock w = 1000;
  for (uint8_t count : counts) {
    SCOPED_TRACE(count);
    for (int tick = 0; tick < 4; ++tick, w += 65) {
      pit.Write(0x42, count, w);
      pit.AdvanceTo(w + 64);
    }
  }
  EXPECT_TRUE(recorder.edges.empty());
  EXPECT_FALSE(pit.Channel2Output(w));
}

TEST_F(SpeakerChannel, CountZeroIs65536) {
  pit.Write(0x42, 0x00, 1000);
  pit.AdvanceTo(1000 + 65535);
  EXPECT_TRUE(recorder.edges.empty());
  pit.AdvanceTo(1000 + 65536);
  EXPECT_EQ(recorder.edges, (std::vector<Edge>{{1000 + 65536, true}}));
}

TEST_F(SpeakerChannel, LateAdvanceReportsInOrderAndCancelledRisesNever) {
  pit.Write(0x42, 10, 1000);
  pit.Write(0x42, 50, 1005);  // restarts: the rise at 1010 is cancelled
  pit.Write(0x42, 20, 1200);  // nobody advanced: the rise at 1055 comes first
  pit.AdvanceTo(2000);
  EXPECT_EQ(recorder.edges, (std::vector<Edge>{{1055, true}, {1200, false}, {1220, true}}));
}

TEST_F(SpeakerChannel, GateLowSuspendsModeZero) {
  struct Case {
    Clock low_at, high_at, rise;
  };
  // Count 100 written at 1000; the gate is low for a while.
  const Case cases[] = {{1030, 1080, 1150}, {1000, 1001, 1101}, {1099, 2099, 2100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.low_at);
    Pit p;
    EdgeRecorder r;
    p.SetChannel2Listener(&EdgeRecorder::Record, &r);
    PrepareSpeakerChannel(p, 10);
    r.edges.clear();
    p.Write(0x42, 100, 1000);
    p.SetGate2(false, c.low_at);
    p.AdvanceTo(c.high_at);
    p.SetGate2(true, c.high_at);
    p.AdvanceTo(c.rise - 1);
    EXPECT_TRUE(r.edges.empty());
    p.AdvanceTo(c.rise);
    EXPECT_EQ(r.edges, (std::vector<Edge>{{c.rise, true}}));
  }
}

TEST_F(SpeakerChannel, CountWrittenWithGateLowWaitsForTheGate) {
  pit.SetGate2(false, 500);
  pit.Write(0x42, 40, 1000);
  pit.AdvanceTo(5000);
  EXPECT_TRUE(recorder.edges.empty());
  pit.SetGate2(true, 6000);
  pit.AdvanceTo(7000);
  EXPECT_EQ(recorder.edges, (std::vector<Edge>{{6040, true}}));
}

TEST(Pit, ModeThreeSquareWave) {
  struct Case {
    uint16_t count;
    Clock high, low;
  };
  const Case cases[] = {{10, 5, 5}, {11, 6, 5}, {2, 1, 1}, {0x0533, 666, 665}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    Pit pit;
    EdgeRecorder r;
    pit.SetChannel2Listener(&EdgeRecorder::Record, &r);
    pit.Write(0x43, 0xB6, 0);
    pit.Write(0x42, static_cast<uint8_t>(c.count), 0);
    pit.Write(0x42, static_cast<uint8_t>(c.count >> 8), 0);
    pit.SetGate2(true, 100);
    pit.AdvanceTo(100 + 2 * (c.high + c.low));
    EXPECT_EQ(r.edges, (std::vector<Edge>{{100 + c.high, false},
                                          {100 + c.high + c.low, true},
                                          {100 + 2 * c.high + c.low, false},
                                          {100 + 2 * (c.high + c.low), true}}));
    // Gate low forces the output high and stops it.
    r.edges.clear();
    pit.SetGate2(false, 100 + 2 * (c.high + c.low));
    pit.AdvanceTo(1000000);
    EXPECT_TRUE(r.edges.empty());
    EXPECT_TRUE(pit.Channel2Output(1000000));
  }
}

TEST(Pit, ModeThreeGateLowWhileLowRaisesTheOutput) {
  Pit pit;
  EdgeRecorder r;
  pit.SetChannel2Listener(&EdgeRecorder::Record, &r);
  pit.Write(0x43, 0xB6, 0);
  pit.Write(0x42, 100, 0);
  pit.Write(0x42, 0, 0);
  pit.SetGate2(true, 0);
  pit.SetGate2(false, 70);
  EXPECT_EQ(r.edges, (std::vector<Edge>{{50, false}, {70, true}}));
}

TEST(Pit, LatchedCountReads) {
  Pit pit;
  SetTickDivisor(pit, 1000, 0);
  pit.Write(0x43, 0x00, 300);  // latch channel 0
  const uint8_t lo = pit.Read(0x40, 400);
  const uint8_t hi = pit.Read(0x40, 500);
  EXPECT_EQ(lo | (hi << 8), 700);
  // Channel 2 in mode 0: the count still to go.
  pit.Write(0x43, 0x90, 0);
  pit.SetGate2(true, 0);
  pit.Write(0x42, 200, 1000);
  pit.Write(0x43, 0x80, 1050);
  EXPECT_EQ(pit.Read(0x42, 1100), 150);
  // Read-back status of channel 2: OUT low, low byte only, mode 0.
  pit.Write(0x43, 0xE8, 1100);
  EXPECT_EQ(pit.Read(0x42, 1100), 0x10);
  EXPECT_EQ(pit.Read(0x43, 1100), 0xFF);
}

// Each mode's waveform on counter 2, count 10 written at 100 after the control word at 50. The
// triggered modes (1 and 5) start at the gate's rise at 200; the others have the gate high from
// the start. A mode that ran as another would draw another waveform.
TEST(Pit, EachModeDrawsItsWaveform) {
  struct Case {
    uint8_t mode;
    std::vector<Edge> edges;  // up to clock 300
  };
  const Case cases[] = {
      {0, {{50, false}, {110, true}}},
      {1, {{200, false}, {210, true}}},
      {2, {{109, false}, {110, true}, {119, false}, {120, true}, {129, false}, {130, true}}},
      {3, {{105, false}, {110, true}, {115, false}, {120, true}, {125, false}, {130, true}}},
      {4, {{110, false}, {111, true}}},
      {5, {{210, false}, {211, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    Pit pit;
    EdgeRecorder r;
    pit.SetChannel2Listener(&EdgeRecorder::Record, &r);
    const bool triggered = c.mode == 1 || c.mode == 5;
    if (!triggered) pit.SetGate2(true, 0);
    pit.Write(0x43, static_cast<uint8_t>(0x90 | c.mode << 1), 50);  // counter 2, low byte only
    pit.Write(0x42, 10, 100);
    if (triggered) pit.SetGate2(true, 200);
    const Clock end = c.mode == 2 || c.mode == 3 ? 130 : 300;
    pit.AdvanceTo(end);
    EXPECT_EQ(r.edges, c.edges);
  }
}

// The triggered modes start again at every rise of the gate; the others ignore a rise while
// they count (mode 0) or start again from the count (modes 2 and 3).
TEST(Pit, ARiseOfTheGateRetriggersModesOneAndFive) {
  const struct {
    uint8_t mode;
    std::vector<Edge> edges;
  } cases[] = {
      {1, {{200, false}, {215, true}}},
      {5, {{215, false}, {216, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    Pit pit;
    EdgeRecorder r;
    pit.SetChannel2Listener(&EdgeRecorder::Record, &r);
    pit.Write(0x43, static_cast<uint8_t>(0x90 | c.mode << 1), 50);
    pit.Write(0x42, 10, 100);
    pit.SetGate2(true, 200);
    pit.SetGate2(false, 203);
    pit.SetGate2(true, 205);
    pit.AdvanceTo(300);
    EXPECT_EQ(r.edges, c.edges);
  }
}

// A count of 0 is the largest count: 65536 in binary, 10000 in BCD. A BCD count counts and
// reads in decimal digits.
TEST(Pit, ABcdCountOfZeroIsTenThousandAndReadsInBcd) {
  Pit pit;
  pit.Write(0x43, 0x37, 1000);  // counter 0, low then high, mode 3, BCD
  pit.Write(0x40, 0x00, 1000);
  pit.Write(0x40, 0x00, 1000);
  EXPECT_EQ(pit.Channel0Period(), 10000u);
  EXPECT_EQ(pit.NextIrq0After(1000), 11000u);
  EXPECT_EQ(pit.NextIrq0After(11000), 21000u);
  pit.Write(0x43, 0x37, 30000);
  pit.Write(0x40, 0x34, 30000);
  pit.Write(0x40, 0x12, 30000);
  EXPECT_EQ(pit.NextIrq0After(30000), 31234u);
  pit.Write(0x43, 0x00, 30034);  // latch counter 0: 1234 - 34 = 1200, in BCD
  const uint8_t lo = pit.Read(0x40, 30040);
  const uint8_t hi = pit.Read(0x40, 30040);
  EXPECT_EQ(lo | hi << 8, 0x1200);

  // Counter 2 in mode 0: a BCD count of 0 rises 10000 clocks after it is written.
  EdgeRecorder r;
  pit.SetChannel2Listener(&EdgeRecorder::Record, &r);
  pit.SetGate2(true, 40000);
  pit.Write(0x43, 0xB1, 40000);  // counter 2, low then high, mode 0, BCD
  pit.Write(0x42, 0x00, 40000);
  pit.Write(0x42, 0x00, 40000);
  pit.AdvanceTo(60000);
  EXPECT_EQ(r.edges, (std::vector<Edge>{{40000, false}, {50000, true}}));
}

// A count written while the wave of mode 2 or 3 runs changes nothing before the wave's next
// phase: the end of the period (mode 2) or of the half-cycle (mode 3).
TEST(Pit, ACountWrittenWhileTheWaveRunsTakesOverAtItsNextPhase) {
  const struct {
    uint8_t mode;
    std::vector<Edge> edges;
  } cases[] = {
      // 100 from 0: would fall at 99 and rise at 100; 40 from the rise at 100 on.
      {2, {{99, false}, {100, true}, {139, false}, {140, true}, {179, false}, {180, true}}},
      // 100 from 0: falls at 50, where 40's low half (20) begins; then 20 high, 20 low.
      {3, {{50, false}, {70, true}, {90, false}, {110, true}, {130, false}, {150, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    Pit pit;
    EdgeRecorder r;
    pit.SetChannel2Listener(&EdgeRecorder::Record, &r);
    pit.SetGate2(true, 0);
    pit.Write(0x43, static_cast<uint8_t>(0xB0 | c.mode << 1), 0);  // counter 2, low then high
    pit.Write(0x42, 100, 0);
    pit.Write(0x42, 0, 0);
    pit.Write(0x42, 40, 20);
    pit.Write(0x42, 0, 20);
    pit.AdvanceTo(c.edges.back().when);
    EXPECT_EQ(r.edges, c.edges);
  }
  // Counter 0 alike (the tick divisor's mode 3): 100 from 0 is high until 150, where 40's low
  // half begins, so the tick comes at 170 rather than 200.
  Pit pit;
  SetTickDivisor(pit, 100, 0);
  pit.Write(0x40, 40, 120);
  pit.Write(0x40, 0, 120);
  EXPECT_EQ(pit.NextIrq0After(120), 170u);
  EXPECT_EQ(pit.NextIrq0After(170), 210u);
}

// In mode 0 the low byte of a two-byte count stops the counting and pulls OUT low at once; the
// high byte starts the new count.
TEST(Pit, TheLowByteOfATwoByteModeZeroCountStopsItAndPullsOutLow) {
  Pit pit;
  EdgeRecorder r;
  pit.SetChannel2Listener(&EdgeRecorder::Record, &r);
  pit.SetGate2(true, 0);
  pit.Write(0x43, 0xB0, 10);  // counter 2, low then high, mode 0
  pit.Write(0x42, 0x10, 100);
  pit.Write(0x42, 0x00, 100);
  pit.Write(0x42, 0x20, 200);
  pit.Write(0x43, 0x80, 250);  // latch: the count stood still since 200
  const uint8_t lo = pit.Read(0x42, 260);
  const uint8_t hi = pit.Read(0x42, 260);
  pit.Write(0x42, 0x00, 300);
  pit.AdvanceTo(1000);
  EXPECT_EQ(r.edges, (std::vector<Edge>{{10, false}, {116, true}, {200, false}, {332, true}}));
  EXPECT_EQ(lo | hi << 8, (0x10 - 100) & 0xFFFF);
}

// Counter 0's output as the read-back status shows it: mode 2 is low for the last clock of each
// period, mode 3 for the second half; IRQ 0 comes at the same rises in both.
TEST(Pit, CounterZerosOutputInTheStatusFollowsItsMode) {
  const struct {
    uint8_t control;
    std::vector<Clock> lowAt;  // clocks 0 ... 19 after the count at which OUT is low
  } cases[] = {
      {0x34, {9, 19}},                              // mode 2
      {0x36, {5, 6, 7, 8, 9, 15, 16, 17, 18, 19}},  // mode 3
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.control));
    Pit pit;
    pit.Write(0x43, c.control, 100);
    pit.Write(0x40, 10, 100);
    pit.Write(0x40, 0, 100);
    std::vector<Clock> low;
    for (Clock t = 0; t < 20; ++t) {
      pit.Write(0x43, 0xE2, 100 + t);  // read-back: counter 0's status
      if ((pit.Read(0x40, 100 + t) & 0x80) == 0) low.push_back(t);
    }
    EXPECT_EQ(low, c.lowAt);
    EXPECT_EQ(pit.NextIrq0After(100), 110u);
    EXPECT_EQ(pit.NextIrq0After(110), 120u);
  }
}

}  // namespace
}  // namespace vpc
