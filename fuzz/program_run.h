// The whole program on a virtual PC in virtual time, for the harnesses that run it: a sound
// file in a folder of its own, named to the program through the virtual DOS as quarn names it.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "vpc/dos_names.h"
#include "vpc/virtual_pc.h"

namespace fuzz {

// A folder for this process's files (the long name makes DOS see it through drive D:).
inline const std::string& WorkFolder() {
  static const std::string folder = [] {
    char name[] = "/tmp/quarn-fuzz-XXXXXX";
    const char* made = mkdtemp(name);
    return std::string(made != nullptr ? made : "/tmp");
  }();
  return folder;
}

inline std::string WriteSoundFile(const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string path = WorkFolder() + "/" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return path;
}

// The options of a headless run for this file, its name mapped as quarn maps it.
inline vpc::Options OptionsFor(const std::string& path) {
  vpc::Options options;
  options.mode = vpc::TimeMode::kVirtual;
  const vpc::DosFileName mapped = vpc::MapHostFileName(path, vpc::ListFolder(vpc::FolderOf(path)));
  options.commandTail = " " + mapped.dosName;
  options.fileDrive = mapped;
  return options;
}

inline bool Said(vpc::VirtualPc& pc, const std::string& line) {
  for (const std::string& l : pc.ConsoleLines())
    if (l == line) return true;
  return false;
}

}  // namespace fuzz
