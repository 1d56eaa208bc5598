// SDL loaded at run time: every function quarn calls is found in the system's SDL and reaches
// it; a library that cannot be loaded, or is not SDL, is refused with the loader's reason or
// the function it lacks, and nothing is left half-filled.
#include "host/sdl/sdl_library.h"
#include "status_testing.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(SdlLibrary, TheSystemsSdlHasEveryFunctionAndAnswers) {
  const host::Result<const host::SdlLibrary*> sdl = host::Sdl();
  ASSERT_TRUE(Ok(sdl));
#define QUARN_EXPECT_FOUND(name) EXPECT_NE(sdl.value()->name, nullptr) << "SDL_" #name;
  QUARN_SDL_FUNCTIONS(QUARN_EXPECT_FOUND)
#undef QUARN_EXPECT_FOUND
  // The same table every time, and calls into SDL itself: nothing is started in this process.
  const host::Result<const host::SdlLibrary*> again = host::Sdl();
  ASSERT_TRUE(Ok(again));
  EXPECT_EQ(again.value(), sdl.value());
  EXPECT_EQ(sdl.value()->WasInit(SDL_INIT_EVERYTHING), 0u);
  ASSERT_NE(sdl.value()->GetError(), nullptr);
}

TEST(SdlLibrary, WhatIsNotSdlIsRefusedWithWhy) {
  const fs::path junk =
      fs::temp_directory_path() / ("quarn-sdl-junk-" + std::to_string(getpid()) + ".so");
  std::ofstream(junk) << "not a shared library\n";
  const struct {
    std::string file;
    std::string says;
  } cases[] = {
      {"libquarn-no-such-sdl.so.0",
       "cannot load SDL: libquarn-no-such-sdl.so.0: cannot open shared object file"},
      {junk.string(), "cannot load SDL: " + junk.string() + ": "},
      // A real library, but not SDL: the first function looked for is the one it lacks.
      {"libm.so.6", "cannot load SDL: libm.so.6 has no SDL_GetError"},
  };
  for (const auto& c : cases) {
    const host::Result<host::SdlLibrary> sdl = host::LoadSdl(c.file.c_str());
    ASSERT_FALSE(sdl.ok()) << c.file;
    EXPECT_EQ(sdl.message().rfind(c.says, 0), 0u) << sdl.message();
    EXPECT_EQ(sdl.message().find('\n'), std::string::npos) << sdl.message();
  }
  fs::remove(junk);
}

}  // namespace
