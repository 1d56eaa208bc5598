/*
 * Joins channel 2's output and the written data bit into one speaker level. While the data bit is
 * set and a listener exists, the timer's edges go straight to that listener; otherwise they pass
 * through OnChannel2Edge and Update. StopFollowing has to run before the bits or the listener
 * change, because it refreshes the cached levels, and Follow afterwards, to choose the route
 * again.
 */
#include "vpc/chips/speaker_port.h"

namespace vpc {

SpeakerPort::SpeakerPort(Pit& pit)
    : pit_(pit), bits_(pit.Gate2() ? 0x01 : 0x00), out2_(pit.Channel2Out()) {
  pit_.SetChannel2Listener(&SpeakerPort::OnChannel2Edge, this);
}

SpeakerPort::~SpeakerPort() { pit_.SetChannel2Listener(nullptr, nullptr); }

void SpeakerPort::SetLevelListener(LevelListener listener, void* context) {
  StopFollowing();
  listener_ = listener;
  listener_context_ = context;
  Follow();
}

void SpeakerPort::Follow() {
  if ((bits_ & 0x02) == 0 || listener_ == nullptr) return;
  following_ = true;
  pit_.PassChannel2Edges(listener_, listener_context_);
}

void SpeakerPort::StopFollowing() {
  if (!following_) return;
  following_ = false;
  // Every edge went to the level listener meanwhile, so the level it knows is the output's.
  out2_ = pit_.Channel2Out();
  level_ = out2_;
  pit_.PassChannel2Edges(&SpeakerPort::OnChannel2Edge, this);
}

void SpeakerPort::OnChannel2Edge(void* context, Clock when, bool level) {
  auto* self = static_cast<SpeakerPort*>(context);
  self->out2_ = level;
  if (!self->deferring_) self->Update(when);
}

void SpeakerPort::Update(Clock when) {
  const bool level = out2_ && (bits_ & 0x02) != 0;
  if (level == level_) return;
  level_ = level;
  if (listener_ != nullptr) listener_(listener_context_, when, level);
}

void SpeakerPort::Write(uint8_t value, Clock now) {
  // Edges before this moment belong to the old data bit.
  pit_.AdvanceTo(now);
  StopFollowing();
  bits_ = value;
  // An edge raised by the gate change then only updates out2_, so Update reports at most one
  // change for the whole write.
  deferring_ = true;
  pit_.SetGate2((value & 0x01) != 0, now);
  deferring_ = false;
  Update(now);
  Follow();
}

uint8_t SpeakerPort::Read(Clock now) {
  const bool out = pit_.Channel2Output(now);
  // Clocks 0-17 give 0, 18-35 give 1, 36-53 give 0 again.
  const bool refresh = ((now / kRefreshToggleClocks) & 1) != 0;
  return static_cast<uint8_t>((bits_ & 0x0F) | (refresh ? 0x10 : 0) | (out ? 0x20 : 0));
}

}  // namespace vpc
