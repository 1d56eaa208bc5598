#include "prep/load_limit.h"

#include "app/command_loop.h"
#include "playback/sample_chain.h"
#include "vpc/virtual_pc.h"

namespace prep {

int32_t LargestLoadableFile() {
  // Whatever the program allocates before it loads (its menu tree, one day more) is taken
  // into account by running that start-up itself, not by a copy of its figure.
  vpc::VirtualPc pc{vpc::Options{}};
  int32_t largest = -1;
  pc.RunAsProgram([&] {
    app::StartUp();
    largest = playback::LargestLoadableSize();
  });
  return largest;
}

}  // namespace prep
