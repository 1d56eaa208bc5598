// The names the virtual DOS gives the user's files: as typed where DOS can carry them, else a
// short name on drive D:, the file's folder.
#include "vpc/dos_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vpc {
namespace {

TEST(DosNames, ShortAsciiNamesWithoutSpacesAreCarriedAsTyped) {
  // A case a row.
  // clang-format off
  const struct {
    const char* typed;
    bool carried;
  } cases[] = {
      {"demo.raw", true},          {"samples/demo.raw", true}, {"/tmp/x/TONE.RAW", true},
      {"../a/./b.r", true},        {"README", true},           {"my tone.raw", false},
      {"t\xC3\xB6ne.raw", false},  {"toolongname.raw", false}, {"a.wave", false},
      {"a.b.c", false},            {"a.", false},              {".hidden", false},
      {"a+b.raw", false},          {"a\\b.raw", false},        {"a//b.raw", false},
      {"dir/", false},             {"", false},
      // DOS paths are short: 64 characters are one too many.
      {"aaaaaaaa/bbbbbbbb/cccccccc/dddddddd/eeeeeeee/ffffffff/ggggg.raw", true},
      {"aaaaaaaa/bbbbbbbb/cccccccc/dddddddd/eeeeeeee/ffffffff/gggggg.raw", false},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(DosCarriesAsTyped(c.typed), c.carried) << c.typed;
}

TEST(DosNames, ShortNamesAsDosProgramsSawThem) {
  // The folder's names as they come, and a case a row.
  // clang-format off
  DosFolder folder({"my tone.raw", "my tones.raw", "MYTONE~1.RAW", "T\xC3\xB6ne.raw", "readme.txt",
                    "a\xCC\x81" "b.raw", "\xC3\xA0.raw", "\xE2\x82\xAC" "uro.raw", ".bashrc",
                    "averyverylongname.wave", "bad\xFF.raw", "A.RAW", "a.raw", "x y z"});
  const struct {
    const char* host;
    const char* dos;
  } cases[] = {
      {"MYTONE~1.RAW", "MYTONE~1.RAW"},  // a name of its own keeps it
      {"my tone.raw", "MYTONE~2.RAW"},   // so the long names number after it
      {"my tones.raw", "MYTONE~3.RAW"},
      {"T\xC3\xB6ne.raw", "T\x99NE.RAW"},  // code page 437 has Ö (99h): only the case changed
      {"readme.txt", "README.TXT"},
      {"\xC3\xA0.raw", "A~2.RAW"},          // à: DOS's capital is a plain A, the accent is lost
      {"a\xCC\x81" "b.raw", "A_B~1.RAW"},   // a combining accent has no place in code page 437
      {"\xE2\x82\xAC" "uro.raw", "_URO~1.RAW"},
      {".bashrc", "BASHRC~1"},
      {"averyverylongname.wave", "AVERYV~1.WAV"},
      {"bad\xFF.raw", "BAD_~1.RAW"},        // a byte that is no UTF-8
      {"A.RAW", "A.RAW"},  // the first of one spelling in two cases has it; the numbers go in
      {"a.raw", "A~1.RAW"},  // the order of the names' bytes
      {"x y z", "XYZ~1"},
  };
  // clang-format on
  for (const auto& c : cases) {
    EXPECT_EQ(folder.ShortName(c.host), c.dos) << c.host;
    EXPECT_EQ(folder.HostName(c.dos), c.host) << c.dos;
  }
  EXPECT_EQ(folder.HostName("mytone~2.raw"), "my tone.raw") << "any case of the letters";
  EXPECT_EQ(folder.HostName("t\x94ne.raw"), "T\xC3\xB6ne.raw") << "ö is Ö to DOS";
  EXPECT_FALSE(folder.HostName("NOPE.RAW").has_value());
}

TEST(DosNames, NamesDosCannotCarryGetDriveDForTheirFolder) {
  const std::string longFolder = "/tmp/" + std::string(80, 'f') + "/sounds";
  const struct {
    std::string typed;
    std::vector<std::string> folderNames;
    const char* dosName;
    const char* folder;
    const char* hostName;
  } cases[] = {
      {"samples/demo.raw", {}, "samples/demo.raw", "", ""},
      {"my tone.raw", {"other.raw"}, "D:MYTONE~1.RAW", ".", "my tone.raw"},
      {"sounds/T\xC3\xB6ne.raw", {"T\xC3\xB6ne.raw"}, "D:T\x99NE.RAW", "sounds", "T\xC3\xB6ne.raw"},
      {longFolder + "/tone.raw", {"tone.raw"}, "D:TONE.RAW", longFolder.c_str(), "tone.raw"},
      {"/my tone.raw", {}, "D:MYTONE~1.RAW", "/", "my tone.raw"},
  };
  for (const auto& c : cases) {
    const DosFileName mapped = MapHostFileName(c.typed, c.folderNames);
    EXPECT_EQ(mapped.dosName, c.dosName) << c.typed;
    EXPECT_EQ(mapped.folder, c.folder) << c.typed;
    EXPECT_EQ(mapped.hostName, c.hostName) << c.typed;
  }
  // A file that is not there still gets a name (its open then fails as any other).
  EXPECT_EQ(MapHostFileName("no such.raw", {}).dosName, "D:NOSUCH~1.RAW");
}

}  // namespace
}  // namespace vpc
