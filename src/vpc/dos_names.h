// The names the virtual DOS gives the files the user names on this computer.
//
// DOS names are 8.3, in code page 437, without spaces, and a DOS path is short; the program
// takes the first word of its command line as the file's name, as DOS programs do. So a name
// the user types reaches the program as typed only when it is short printable ASCII without
// spaces, every part of it a valid 8.3 name. Any other gets a drive of its own: D: is the
// file's folder, and the file is there under the short name DOS programs saw for a long one
// (as Windows made them for FAT): "my tone.raw" is D:MYTONE~1.RAW, "Töne.raw" D:TÖNE.RAW, with
// code page 437 for the characters that have a place in it and "_" for the others.
//
// Everything here but ListFolder is a pure function of its arguments, for any bytes at all.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vpc {

// DOS's longest path: 64 bytes with the drive's root and the NUL.
inline constexpr size_t kMaxDosPath = 63;

// The drive letter of the file's folder.
inline constexpr char kFileDrive = 'D';

// True when DOS can carry `typed` as it stands (see above): 1 to kMaxDosPath bytes of printable
// ASCII other than space and "*+,:;<=>?[\]|, parts between slashes 8.3 names, "." or "..".
bool DosCarriesAsTyped(std::string_view typed);

// The short names of the entries of one folder (host names, any bytes): the name itself in
// upper case where it is an 8.3 name of code page 437 (a name that only its case keeps from
// being one), otherwise the first six characters, "~" and a number, and the first three of
// the extension, numbered in the order of the names so that no two are the same.
class DosFolder {
 public:
  explicit DosFolder(std::vector<std::string> hostNames);

  // The short name of a host name of the folder ("" for a name that is not in it).
  std::string ShortName(const std::string& hostName) const;
  // The host name of a short name, in any case of its letters.
  std::optional<std::string> HostName(std::string_view shortName) const;

 private:
  std::map<std::string, std::string> shortOf_;  // host name -> short name
  std::map<std::string, std::string> hostOf_;   // short name -> host name
};

struct DosFileName {
  std::string dosName;   // the program's first argument (code page 437): as typed or "D:" + short
  std::string folder;    // the host folder drive D: stands for; empty when carried as typed
  std::string hostName;  // the file's name in that folder
  std::vector<std::string> folderNames;  // the names the short names were made from
};

// The name that carries `typed` into DOS. `folderNames`: the names in the file's folder (with
// or without the file's own), so that its short name is unique there.
DosFileName MapHostFileName(std::string_view typed, const std::vector<std::string>& folderNames);

// The folder part of `typed` ("." when there is none) and the name in it.
std::string FolderOf(std::string_view typed);
std::string NameIn(std::string_view typed);

// The names in a host folder (empty when it cannot be read).
std::vector<std::string> ListFolder(const std::string& folder);

// Upper case as DOS's country information has it for code page 437: a-z, and the accented
// letters 80h-A5h to their capitals (those without one in the code page to the plain letter).
uint8_t DosUpperCase(uint8_t code);

}  // namespace vpc
