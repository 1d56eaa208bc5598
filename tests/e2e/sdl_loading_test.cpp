// SDL is loaded only by the runs that use it (the sound card, the window), so a headless run
// maps none of its libraries; and where it cannot be loaded, the sound card is absent as
// without a device (a notice, the run plays on) and the window fails as without a desktop.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

namespace fs = std::filesystem;

std::string Demo() { return e2e::SourceDir() + "/samples/demo.raw"; }

// Sets an environment variable for the runs of one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name) {
    setenv(name, value.c_str(), 1);
  }
  // Unset for the scope.
  explicit ScopedEnv(const char* name) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    had_ = getenv(name) != nullptr;
    unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

// Where the loader found a library this process has.
std::string PathOf(const char* soname) {
  void* handle = dlopen(soname, RTLD_NOW);
  link_map* map = nullptr;
  if (handle == nullptr || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0) return "";
  return map->l_name;
}

TEST(SdlLoading, OnlyTheSoundCardAndTheWindowLoadSdl) {
  const fs::path dir = e2e::TempDir("sdl-loading-which");
  e2e::WriteText(dir / "keys.txt", "wait 200\ntap F10\n");
  const std::string keys = "--keys=" + (dir / "keys.txt").string();
  // The loader names every file it maps, the ones loaded at run time too.
  ScopedEnv debug("LD_DEBUG", "files");
  ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  const struct {
    std::vector<std::string> arguments;
    bool loadsSdl;
  } cases[] = {
      {{"--display=none", "--audio=wav:" + (dir / "out.wav").string(), keys, Demo()}, false},
      {{"--display=none", "--audio=none", keys, Demo()}, false},
      {{"--version"}, false},
      {{"--display=none", "--audio=auto", keys, Demo()}, true},
  };
  for (const auto& c : cases) {
    const e2e::RunResult run = e2e::RunQuarn(c.arguments, 60);
    const std::string what = c.arguments.size() > 1 ? c.arguments[1] : c.arguments[0];
    EXPECT_EQ(run.exitCode, 0) << what << "\n" << run.output;
    // The library itself, or (with it linked) among the program's needed ones.
    EXPECT_EQ(run.output.find("file=libSDL2") != std::string::npos, c.loadsSdl)
        << what << "\n"
        << run.output.substr(0, 4000);
  }
}

// With no file named the program only prints its usage, so the sound card is not opened: no
// notice of it where it cannot be, and no SDL loaded where it could.
TEST(SdlLoading, TheUsageOpensNoSoundCard) {
  const fs::path dir = e2e::TempDir("sdl-loading-usage");
  fs::create_directories(dir / "junk");
  e2e::WriteText(dir / "junk" / "libSDL2-2.0.so.0", "not a shared library\n");
  // Without a desktop the default display of a run with no terminal is none.
  ScopedEnv display("DISPLAY");
  ScopedEnv wayland("WAYLAND_DISPLAY");
  const std::vector<std::string> commandLines[] = {
      {}, {"--display=none"}, {"--audio=auto", "--speaker=pc", "--", " "}};
  for (const auto& arguments : commandLines) {
    const std::string what = arguments.empty() ? "(none)" : arguments[0];
    {
      // An SDL that cannot be loaded would be said as "no sound" had the card been tried.
      ScopedEnv path("LD_LIBRARY_PATH", (dir / "junk").string());
      const e2e::RunResult run = e2e::RunQuarn(arguments, 60);
      EXPECT_EQ(run.exitCode, 2) << what << "\n" << run.output;
      EXPECT_EQ(run.output,
                "Quarnelvox. Copyright (C) The Quarnelvox Developers\n"
                "Usage:  QUARN FileName.Ext\n")
          << what;
    }
    ScopedEnv debug("LD_DEBUG", "files");
    ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
    const e2e::RunResult run = e2e::RunQuarn(arguments, 60);
    EXPECT_EQ(run.exitCode, 2) << what << "\n" << run.output;
    EXPECT_EQ(run.output.find("file=libSDL2"), std::string::npos) << what;
  }
}

TEST(SdlLoading, AnSdlThatCannotBeLoadedIsNoSoundOrNoWindow) {
  const fs::path dir = e2e::TempDir("sdl-loading-missing");
  e2e::WriteText(dir / "keys.txt", "wait 200\ntap F10\n");
  const std::string keys = "--keys=" + (dir / "keys.txt").string();
  // Found first on the library path: one file that is no library, one library that is not SDL.
  fs::create_directories(dir / "junk");
  e2e::WriteText(dir / "junk" / "libSDL2-2.0.so.0", "not a shared library\n");
  fs::create_directories(dir / "other");
  const std::string libm = PathOf("libm.so.6");
  ASSERT_FALSE(libm.empty()) << dlerror();
  fs::create_symlink(libm, dir / "other" / "libSDL2-2.0.so.0");
  const struct {
    std::string libraryPath;
    std::string why;  // after "cannot load SDL: "
  } libraries[] = {
      {(dir / "junk").string(), (dir / "junk" / "libSDL2-2.0.so.0").string() + ": "},
      {(dir / "other").string(), "libSDL2-2.0.so.0 has no SDL_GetError"},
  };
  for (const auto& library : libraries) {
    ScopedEnv path("LD_LIBRARY_PATH", library.libraryPath);
    // The sound card: said once, and the run plays on to the program's end.
    const e2e::RunResult sound =
        e2e::RunQuarn({"--display=none", "--audio=auto", keys, Demo()}, 60);
    EXPECT_EQ(sound.exitCode, 0) << sound.output;
    EXPECT_NE(sound.output.find("quarn: no sound: cannot load SDL: " + library.why),
              std::string::npos)
        << sound.output;
    EXPECT_NE(sound.output.find("Have a nice Velmo !"), std::string::npos) << sound.output;
    // The window: the run ends before it starts, with the reason.
    const e2e::RunResult window =
        e2e::RunQuarn({"--display=window", "--audio=none", keys, Demo()}, 60);
    EXPECT_EQ(window.exitCode, 1) << window.output;
    EXPECT_NE(window.output.find("quarn: cannot open a window: cannot load SDL: " + library.why),
              std::string::npos)
        << window.output;
  }
}

// Without a desktop SDL falls back to its offscreen driver, which "opens" a window nobody can
// see: the run then played on with no screen and no way to reach it.
TEST(SdlLoading, AWindowWithNoDesktopToOpenOnFailsWithTheReason) {
  const fs::path dir = e2e::TempDir("sdl-loading-no-desktop");
  e2e::WriteText(dir / "keys.txt", "wait 200\ntap F10\n");
  const std::string keys = "--keys=" + (dir / "keys.txt").string();
  ScopedEnv runtime("XDG_RUNTIME_DIR", dir.string());
  const struct {
    const char* display;  // nullptr: unset
    std::string displayOption;
    bool script;
    int exitCode;
    std::string said;
  } cases[] = {
      // Asked for, the window is the run: it ends before it starts.
      {nullptr, "--display=window", true, 1, "quarn: cannot open a window: there is no desktop"},
      // Chosen because DISPLAY named a desktop that is not there: the run goes on without one.
      {":987654", "--display=auto", true, 0, "there is no desktop to open it on; running without"},
      // ...unless nothing could then reach the program: it would play on in real time for ever.
      {":987654", "--display=auto", false, 1,
       "there is no desktop to open it on; without a terminal or --keys=PATH no key could"},
  };
  for (const auto& c : cases) {
    ScopedEnv wayland("WAYLAND_DISPLAY");
    ScopedEnv driver("SDL_VIDEODRIVER");
    ScopedEnv display("DISPLAY");
    if (c.display != nullptr) setenv("DISPLAY", c.display, 1);
    std::vector<std::string> args{c.displayOption, "--audio=none", Demo()};
    if (c.script) args.insert(args.begin() + 2, keys);
    const e2e::RunResult run = e2e::RunQuarn(args, 60);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.displayOption << "\n" << run.output;
    EXPECT_NE(run.output.find(c.said), std::string::npos) << c.displayOption << "\n" << run.output;
  }
}

}  // namespace
