#include "host/sdl/sdl_library.h"

#include <dlfcn.h>

#include <string>

namespace host {
namespace {

template <typename Function>
bool Resolve(void* handle, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(handle, name));
  return function != nullptr;
}

}  // namespace

Result<SdlLibrary> LoadSdl(const char* file) {
  // RTLD_NOW: a library SDL needs that is missing fails here, by its name, and not in the middle
  // of a call.
  void* handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    return Status::Failed(std::string("cannot load SDL: ") + (why != nullptr ? why : file));
  }
  SdlLibrary sdl;
#define QUARN_SDL_RESOLVE(name)                                                            \
  if (!Resolve(handle, "SDL_" #name, sdl.name)) {                                          \
    dlclose(handle);                                                                       \
    return Status::Failed(std::string("cannot load SDL: ") + file + " has no SDL_" #name); \
  }
  QUARN_SDL_FUNCTIONS(QUARN_SDL_RESOLVE)
#undef QUARN_SDL_RESOLVE
  // The library stays loaded for good: SDL's threads, and what it loads itself, run in it.
  return sdl;
}

Result<const SdlLibrary*> Sdl() {
  static const Result<SdlLibrary> loaded = LoadSdl(kSdlLibraryFile);
  if (!loaded.ok()) return loaded.status();
  return &loaded.value();
}

}  // namespace host
