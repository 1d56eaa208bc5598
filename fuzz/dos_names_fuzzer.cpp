// Any name a user types and any names beside it in its folder, through the names the virtual
// DOS gives them: every short name is an 8.3 name DOS can carry, no two in a folder are the
// same in any case, and each leads back to its own file.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "check.h"
#include "vpc/dos_names.h"

namespace {

// An 8.3 name of code page 437 (no spaces, controls or reserved characters) in upper case.
bool ShortNameShape(const std::string& name) {
  const size_t dot = name.find('.');
  const std::string base = name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find('.') != std::string::npos)
    return false;
  if (dot != std::string::npos && ext.empty()) return false;
  for (char c : base + ext) {
    const uint8_t b = static_cast<uint8_t>(c);
    if (b <= 0x20 || b == 0x7F || b == 0xFF ||
        std::string("\"*+,/:;<=>?[\\]|").find(c) != std::string::npos)
      return false;
    if (vpc::DosUpperCase(b) != b) return false;
  }
  return true;
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The typed name, then the folder's names, separated by NUL bytes.
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < size && parts.size() <= 64; ++i) {
    if (data[i] == 0) {
      parts.emplace_back();
    } else {
      parts.back().push_back(static_cast<char>(data[i]));
    }
  }
  const std::string typed = parts[0];
  std::vector<std::string> names;
  for (size_t i = 1; i < parts.size(); ++i)
    if (!parts[i].empty() && parts[i].find('/') == std::string::npos) names.push_back(parts[i]);

  for (int c = 0; c < 256; ++c) {
    const uint8_t upper = vpc::DosUpperCase(static_cast<uint8_t>(c));
    FUZZ_CHECK(vpc::DosUpperCase(upper) == upper, "upper case of %02x is not upper case", c);
  }

  const vpc::DosFolder folder(names);
  std::set<std::string> seen;
  for (const std::string& name : names) {
    const std::string shortName = folder.ShortName(name);
    FUZZ_CHECK(ShortNameShape(shortName), "the short name '%s' is no 8.3 name", shortName.c_str());
    const auto back = folder.HostName(shortName);
    FUZZ_CHECK(back && *back == name, "the short name '%s' does not lead back", shortName.c_str());
    const auto backLower = folder.HostName(Lower(shortName));
    FUZZ_CHECK(backLower && *backLower == name, "'%s' in lower case does not lead back",
               shortName.c_str());
    seen.insert(shortName);
  }
  std::set<std::string> distinct(names.begin(), names.end());
  FUZZ_CHECK(seen.size() == distinct.size(), "%zu names share %zu short names", distinct.size(),
             seen.size());

  const vpc::DosFileName mapped = vpc::MapHostFileName(typed, names);
  if (vpc::DosCarriesAsTyped(typed)) {
    FUZZ_CHECK(mapped.dosName == typed && mapped.folder.empty(), "a name DOS carries was changed");
    FUZZ_CHECK(typed.size() <= vpc::kMaxDosPath, "a carried name longer than DOS's paths");
  } else {
    FUZZ_CHECK(mapped.dosName.rfind("D:", 0) == 0, "a mapped name off drive D: '%s'",
               mapped.dosName.c_str());
    const std::string shortName = mapped.dosName.substr(2);
    FUZZ_CHECK(ShortNameShape(shortName), "the mapped name '%s' is no 8.3 name", shortName.c_str());
    const auto back = vpc::DosFolder(mapped.folderNames).HostName(shortName);
    FUZZ_CHECK(back && *back == mapped.hostName, "the mapped name does not lead back to the file");
    FUZZ_CHECK(mapped.folder == vpc::FolderOf(typed) && mapped.hostName == vpc::NameIn(typed),
               "folder and name");
  }
  return 0;
}
