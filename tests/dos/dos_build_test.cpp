// What QUARN.EXE is made of, checked on the objects and the file.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "dosbox.h"

namespace dostest {
namespace {

std::vector<std::string> ProgramObjects() {
  std::vector<std::string> objects;
  std::ifstream in(BuildDir() / "dos" / "program_objects.txt");
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) objects.push_back(line);
  }
  return objects;
}

TEST(DosBuild, ProgramObjectsHoldNoRepeatedStringMoveOrStore) {
  // A rep movs or rep stos in real-mode code counts through CX and addresses through SI and
  // DI, 16 bits wide, whatever the compiler set up in the 32-bit registers.
  const std::vector<std::string> objects = ProgramObjects();
  ASSERT_GE(objects.size(), 10u) << "the program's objects were not found";
  const fs::path log =
      fs::temp_directory_path() / ("quarn-dos-objdump-" + std::to_string(getpid()) + ".txt");
  std::vector<std::string> argv{"objdump", "-d", "--no-show-raw-insn", "-M", "i8086"};
  argv.insert(argv.end(), objects.begin(), objects.end());
  ASSERT_EQ(RunCommand(argv, {}, log, 60), 0);
  std::ifstream in(log);
  const std::regex repeated(R"(\brep[a-z]*\s+(movs|stos))");
  size_t instructions = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find(":\t") != std::string::npos) ++instructions;
    EXPECT_FALSE(std::regex_search(line, repeated)) << line;
  }
  fs::remove(log);
  EXPECT_GT(instructions, 1000u) << "the disassembly is missing";
}

}  // namespace
}  // namespace dostest
