// Collects the edges a chip reports, for the chip tests.
#pragma once

#include <ostream>
#include <vector>

#include "vpc/chips/clock.h"

namespace vpc::test {

struct Edge {
  Clock when;
  bool level;
  bool operator==(const Edge&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Edge& e) {
  return os << "{" << e.when << (e.level ? " high}" : " low}");
}

struct EdgeRecorder {
  std::vector<Edge> edges;
  static void Record(void* context, Clock when, bool level) {
    static_cast<EdgeRecorder*>(context)->edges.push_back({when, level});
  }
};

}  // namespace vpc::test
