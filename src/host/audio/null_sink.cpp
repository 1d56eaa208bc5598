#include "host/audio/null_sink.h"

namespace host {

NullSink::NullSink(uint32_t rate, RealTimePacer::TimeSource* time)
    : rate_(rate),
      pacer_(rate, kTarget, kQuantum, time),
      timedLead_(size_t(uint64_t(rate) * kTimedLead.count() / 1000)) {}

size_t NullSink::WaitForRoom(size_t wanted) {
  return closed_ ? wanted : pacer_.WaitForRoom(wanted);
}

void NullSink::Write(const float*, size_t count) {
  if (!closed_) pacer_.Written(count);
}

}  // namespace host
