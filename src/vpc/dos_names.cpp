#include "vpc/dos_names.h"

#include <dirent.h>

#include <algorithm>
#include <set>

#include "vpc/font/cp437.h"

namespace vpc {
namespace {

// Characters DOS does not allow in a name (besides controls and space).
bool ForbiddenInName(char32_t c) {
  if (c < 0x20 || c == 0x7F) return true;
  return c < 0x80 &&
         std::string_view("\"*+,/:;<=>?[\\]|").find(static_cast<char>(c)) != std::string_view::npos;
}

// One part of a path: an 8.3 name of printable ASCII, "." or "..".
bool AsciiEightDotThree(std::string_view part) {
  if (part == "." || part == "..") return true;
  const size_t dot = part.find('.');
  const std::string_view base = part.substr(0, dot);
  const std::string_view ext =
      dot == std::string_view::npos ? std::string_view() : part.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  if (dot != std::string_view::npos && ext.empty()) return false;
  return ext.find('.') == std::string_view::npos;
}

// UTF-8 to code points; a byte that starts no valid sequence stands for itself as an invalid
// code point (it has no character, so it becomes "_").
constexpr char32_t kInvalid = 0xFFFFFFFF;

std::vector<char32_t> DecodeUtf8(std::string_view bytes) {
  std::vector<char32_t> out;
  size_t i = 0;
  while (i < bytes.size()) {
    const uint8_t b = static_cast<uint8_t>(bytes[i]);
    size_t length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    char32_t c = length == 1 ? b : length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
    bool valid = length != 0 && i + length <= bytes.size();
    for (size_t k = 1; valid && k < length; ++k) {
      const uint8_t next = static_cast<uint8_t>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) valid = false;
      c = (c << 6) | (next & 0x3F);
    }
    // Overlong forms and surrogates are no characters either.
    static constexpr char32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (valid && (c < kSmallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)))
      valid = false;
    if (!valid) {
      out.push_back(kInvalid);
      ++i;
      continue;
    }
    out.push_back(c);
    i += length;
  }
  return out;
}

// The code page 437 code of a character (80h-FEh for the others than ASCII), or 0.
uint8_t Cp437Code(char32_t c) {
  if (c >= 0x20 && c < 0x7F) return static_cast<uint8_t>(c);
  if (c < 0x80 || c == kInvalid) return 0;
  for (int code = 0x80; code < 0xFF; ++code)
    if (kCp437ToUnicode[code] == c) return static_cast<uint8_t>(code);
  return 0;
}

// One character of a short name, and whether nothing was lost on the way (only its case).
struct ShortChar {
  uint8_t code;
  bool lossless;
};

ShortChar ToShort(char32_t c) {
  const uint8_t code = Cp437Code(c);
  if (code == 0 || ForbiddenInName(c)) return {'_', false};
  const uint8_t upper = DosUpperCase(code);
  // An accent that the capital of the code page has not (â to A) is lost.
  const bool lossless = code < 0x80 || upper >= 0x80;
  return {upper, lossless};
}

struct Parts {
  std::string base, ext;  // code page 437, upper case, not cut to length
  bool lossless = true;
};

// The parts of a short name as Windows made them for FAT: no spaces, no leading dots, the
// extension after the last dot, no other dots.
Parts ShortParts(std::string_view hostName) {
  std::vector<char32_t> chars = DecodeUtf8(hostName);
  Parts parts;
  size_t first = 0;
  while (first < chars.size() && chars[first] == U'.') {
    ++first;
    parts.lossless = false;
  }
  size_t lastDot = chars.size();
  for (size_t i = first; i < chars.size(); ++i)
    if (chars[i] == U'.') lastDot = i;
  for (size_t i = first; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    if (i == lastDot) continue;
    if (c == U' ' || c == U'.') {
      parts.lossless = false;
      continue;
    }
    const ShortChar s = ToShort(c);
    parts.lossless = parts.lossless && s.lossless;
    (i > lastDot ? parts.ext : parts.base).push_back(static_cast<char>(s.code));
  }
  if (lastDot + 1 == chars.size()) parts.lossless = false;  // "name." has an empty extension
  if (parts.base.size() > 8 || parts.ext.size() > 3) parts.lossless = false;
  if (parts.base.empty()) {
    parts.base = "_";
    parts.lossless = false;
  }
  return parts;
}

std::string Joined(const std::string& base, const std::string& ext) {
  return ext.empty() ? base : base + "." + ext;
}

// Short names compare as DOS compares them: in upper case.
std::string Upper(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = static_cast<char>(DosUpperCase(static_cast<uint8_t>(c)));
  return out;
}

}  // namespace

uint8_t DosUpperCase(uint8_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 'a' + 'A');
  // 80h-A5h: Ç ü é â ä à å ç ê ë è ï î ì Ä Å É æ Æ ô ö ò û ù ÿ Ö Ü ¢ £ ¥ ₧ ƒ á í ó ú ñ Ñ
  static constexpr uint8_t kUpper[0x26] = {
      0x80, 0x9A, 0x90, 'A',  0x8E, 'A',  0x8F, 0x80, 'E', 'E', 'E',  'I', 'I',
      'I',  0x8E, 0x8F, 0x90, 0x92, 0x92, 'O',  0x99, 'O', 'U', 'U',  'Y', 0x99,
      0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F, 'A',  'I',  'O', 'U', 0xA5, 0xA5};
  if (c >= 0x80 && c <= 0xA5) return kUpper[c - 0x80];
  return c;
}

bool DosCarriesAsTyped(std::string_view typed) {
  if (typed.empty() || typed.size() > kMaxDosPath) return false;
  for (char c : typed) {
    const uint8_t b = static_cast<uint8_t>(c);
    if (b <= 0x20 || b >= 0x7F || (c != '/' && ForbiddenInName(b))) return false;
  }
  size_t start = typed[0] == '/' ? 1 : 0;
  for (;;) {
    const size_t slash = typed.find('/', start);
    const std::string_view part = typed.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!AsciiEightDotThree(part)) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

DosFolder::DosFolder(std::vector<std::string> hostNames) {
  std::sort(hostNames.begin(), hostNames.end());
  hostNames.erase(std::unique(hostNames.begin(), hostNames.end()), hostNames.end());
  std::set<std::string> taken;
  std::vector<std::pair<const std::string*, Parts>> numbered;
  // Names that are short names already keep them, the first of the same spelling in any case
  // first; the others are numbered after them, so that none takes a name that is a file's own.
  for (const std::string& name : hostNames) {
    Parts parts = ShortParts(name);
    const std::string exact = Joined(parts.base, parts.ext);
    if (parts.lossless && taken.insert(exact).second) {
      shortOf_[name] = exact;
    } else {
      numbered.emplace_back(&name, std::move(parts));
    }
  }
  for (auto& [name, parts] : numbered) {
    const std::string ext = parts.ext.substr(0, 3);
    // The first six characters with ~1 to ~9, fewer as the number grows; there are fewer
    // names taken than numbers to try.
    for (unsigned n = 1;; ++n) {
      const std::string tail = "~" + std::to_string(n);
      const std::string candidate = Joined(parts.base.substr(0, 8 - tail.size()) + tail, ext);
      if (taken.insert(candidate).second) {
        shortOf_[*name] = candidate;
        break;
      }
    }
  }
  for (const auto& [host, dos] : shortOf_) hostOf_[dos] = host;
}

std::string DosFolder::ShortName(const std::string& hostName) const {
  auto found = shortOf_.find(hostName);
  return found == shortOf_.end() ? std::string() : found->second;
}

std::optional<std::string> DosFolder::HostName(std::string_view shortName) const {
  auto found = hostOf_.find(Upper(shortName));
  if (found == hostOf_.end()) return std::nullopt;
  return found->second;
}

std::string FolderOf(std::string_view typed) {
  const size_t slash = typed.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(typed.substr(0, slash));
}

std::string NameIn(std::string_view typed) {
  const size_t slash = typed.rfind('/');
  return std::string(slash == std::string_view::npos ? typed : typed.substr(slash + 1));
}

DosFileName MapHostFileName(std::string_view typed, const std::vector<std::string>& folderNames) {
  DosFileName mapped;
  if (DosCarriesAsTyped(typed)) {
    mapped.dosName = std::string(typed);
    return mapped;
  }
  mapped.folder = FolderOf(typed);
  mapped.hostName = NameIn(typed);
  mapped.folderNames = folderNames;
  mapped.folderNames.push_back(mapped.hostName);
  mapped.dosName =
      std::string(1, kFileDrive) + ":" + DosFolder(mapped.folderNames).ShortName(mapped.hostName);
  return mapped;
}

std::vector<std::string> ListFolder(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

}  // namespace vpc
