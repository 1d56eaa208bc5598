#include <unistd.h>

#include <cstdio>

#include "host/audio/sdl_audio_sink.h"
#include "host/quarn_run.h"

int main(int argc, char** argv) {
  const int code = host::RunQuarn(argc, argv);
  // A stalled sound device may still hold a stream that exit() would wait for ever to flush.
  if (host::SoundDeviceLeftAlone()) {
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(code);
  }
  return code;
}
