#include "host/terminal/key_feeder.h"

#include <algorithm>

namespace host {
namespace {

// Modifier keys in the order they go down; they come up in the opposite order.
constexpr struct {
  uint8_t bit;
  PcKey key;
} kModifierKeys[] = {
    {kModCtrl, pc_key::kLeftCtrl}, {kModAlt, pc_key::kLeftAlt}, {kModShift, pc_key::kLeftShift}};

}  // namespace

void KeyFeeder::Queue(PcKey key, bool release) {
  std::vector<uint8_t> bytes;
  AppendScanCodes(bytes, key, release);
  queue_.insert(queue_.end(), bytes.begin(), bytes.end());
  queuedCount_ += bytes.size();
}

bool KeyFeeder::RoomForAPress() {
  while (!waitingPresses_.empty() && waitingPresses_.front() <= sentCount_)
    waitingPresses_.pop_front();
  return waitingPresses_.size() < kMaxWaitingKeys;
}

void KeyFeeder::QueueRelease(const HeldKey& held) {
  Queue(held.key, true);
  for (int i = 2; i >= 0; --i)
    if (held.modifiers & kModifierKeys[i].bit) Queue(kModifierKeys[i].key, true);
}

void KeyFeeder::OnKey(const KeyEvent& event, Clock::time_point now) {
  if (event.action == KeyAction::kFocusLost) {
    ReleaseAll();
    return;
  }
  if (event.exact) {
    // The terminal tells the whole story; a synthesized key still down goes up first.
    if (held_) {
      QueueRelease(*held_);
      held_.reset();
    }
    auto down = std::find(exactDown_.begin(), exactDown_.end(), event.key);
    if (event.action == KeyAction::kRelease) {
      // A key whose press was dropped (or never seen) has nothing to let go.
      if (down == exactDown_.end()) return;
      exactDown_.erase(down);
      Queue(event.key, true);
    } else {
      if (!RoomForAPress()) return;
      if (down == exactDown_.end()) exactDown_.push_back(event.key);
      Queue(event.key, false);
      waitingPresses_.push_back(queuedCount_);
    }
    return;
  }
  if (event.action == KeyAction::kRelease) return;  // only exact reports carry releases
  if (!RoomForAPress()) return;

  if (held_ && held_->key == event.key && held_->modifiers == event.modifiers &&
      now - held_->lastEvent < timing_.repeatInterval) {
    // Auto-repeat while down: a typematic make code, and the key stays down.
    held_->lastEvent = now;
    held_->repeating = true;
    // The controller is a one-byte port: while the program is not reading, repeats would only
    // pile up.
    if (queue_.empty()) {
      Queue(event.key, false);
      waitingPresses_.push_back(queuedCount_);
    }
    return;
  }
  if (held_) {
    QueueRelease(*held_);
    held_.reset();
  }
  for (const auto& m : kModifierKeys)
    if (event.modifiers & m.bit) Queue(m.key, false);
  Queue(event.key, false);
  waitingPresses_.push_back(queuedCount_);
  held_ = HeldKey{event.key, event.modifiers, now, false, queuedCount_};
  makeSent_ = false;
}

void KeyFeeder::ReleaseAll() {
  if (held_) {
    QueueRelease(*held_);
    held_.reset();
  }
  for (PcKey key : exactDown_) Queue(key, true);
  exactDown_.clear();
}

void KeyFeeder::Pump(Clock::time_point now) {
  for (;;) {
    if (!queue_.empty()) {
      if (sentCount_ != 0 && !ByteTaken(now)) return;
      readingBeforeLastSend_ = port_.Port60Reads() != readsAtLastSend_;
      port_.SendScanCode(queue_.front());
      queue_.pop_front();
      ++sentCount_;
      lastSend_ = now;
      // Counted after the send, so that a read of the byte before cannot pass for one of this.
      readsAtLastSend_ = port_.Port60Reads();
      if (held_ && sentCount_ == held_->makeSequence) {
        makeSent_ = true;
        readsAfterMake_ = readsAtLastSend_;
      }
      continue;
    }
    if (!held_ || !makeSent_) return;
    if (port_.Port60Reads() == readsAfterMake_) return;  // the program has not seen it yet
    auto hold = held_->repeating ? timing_.repeatHold : timing_.hold;
    if (now < held_->lastEvent + hold) return;
    QueueRelease(*held_);
    held_.reset();
  }
}

bool KeyFeeder::ByteTaken(Clock::time_point now) {
  const uint64_t reads = port_.Port60Reads() - readsAtLastSend_;
  if (reads >= 2) return true;
  if (now < GapEnd(reads)) return false;
  if (port_.ProgramHadItsTurn()) return true;
  askAgain_ = now + timing_.byteGap;
  return false;
}

Clock::time_point KeyFeeder::GapEnd(uint64_t reads) const {
  const bool unread = reads == 0 && !readingBeforeLastSend_;
  return std::max(askAgain_, lastSend_ + (unread ? timing_.byteGap : timing_.seenGap));
}

std::optional<Clock::time_point> KeyFeeder::Deadline() const {
  if (!queue_.empty()) return GapEnd(port_.Port60Reads() - readsAtLastSend_);
  if (held_ && makeSent_)
    return held_->lastEvent + (held_->repeating ? timing_.repeatHold : timing_.hold);
  return std::nullopt;
}

}  // namespace host
