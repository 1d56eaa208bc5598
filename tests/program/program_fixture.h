// The program tests' one harness: sound files in /tmp, a virtual PC with the program's command
// line, keys as a keyboard sends them, screen cells, and the port writes of single timer ticks.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "machine/ports.h"
#include "machine/scan_codes.h"
#include "runtime/system.h"
#include "screen/screen_primitives.h"
#include "vpc/virtual_pc.h"

namespace program_test {

namespace port = machine::port;

// A file byte pattern that holds every value, FFh and 00h included.
inline std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 0xFF);
  return bytes;
}

// A sound file under /tmp, removed again when the test ends.
class TempFile {
 public:
  explicit TempFile(const std::vector<uint8_t>& bytes, const std::string& stem = "sound") {
    static std::atomic<int> serial{0};
    path_ = "/tmp/quarn_" + stem + "_" + std::to_string(::getpid()) + "_" +
            std::to_string(serial++) + ".raw";
    std::ofstream out(path_, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  ~TempFile() { ::unlink(path_.c_str()); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline vpc::Options OptionsFor(const std::string& commandTail, bool vga = true) {
  vpc::Options options;
  options.mode = vpc::TimeMode::kVirtual;
  options.commandTail = commandTail;
  options.vga = vga;
  return options;
}

struct Cell {
  uint8_t ch;
  uint8_t attr;
  bool operator==(const Cell& other) const { return ch == other.ch && attr == other.attr; }
};

inline std::ostream& operator<<(std::ostream& out, const Cell& c) {
  return out << "{ch " << std::hex << int{c.ch} << ", attr " << int{c.attr} << std::dec << "}";
}

// Keys as a keyboard sends them: a tap is the key's make code and then its break code; a grey
// key (the arrows, the cursor block, the grey / and Enter) sends E0h before each.
inline void Tap(vpc::VirtualPc& pc, uint8_t make) {
  pc.KeyByte(make);
  pc.KeyByte(machine::scan::BreakCode(make));
}
inline void TapGrey(vpc::VirtualPc& pc, uint8_t make) {
  pc.KeyByte(machine::scan::kExtendedPrefix);
  pc.KeyByte(make);
  pc.KeyByte(machine::scan::kExtendedPrefix);
  pc.KeyByte(machine::scan::BreakCode(make));
}

// Text memory as the program sees it at B800h (page 0 unless told). Call it while the program
// is suspended: from Inspect, or between RunAsProgram calls.
inline Cell CellAt(vpc::VirtualPc& pc, int column, int row, int page = 0) {
  const uint32_t at = 0xB8000 + 4000u * page + 2u * (80u * row + column);
  return Cell{pc.ReadByte(at), pc.ReadByte(at + 1)};
}

// The characters of one row, columns first ... end - 1.
inline std::string RowText(vpc::VirtualPc& pc, int row, int first = 0, int end = 80) {
  std::string text;
  for (int c = first; c < end; ++c) text.push_back(static_cast<char>(CellAt(pc, c, row).ch));
  return text;
}

// The same while the program runs: read with the program held.
inline Cell CellNow(vpc::VirtualPc& pc, int column, int row) {
  Cell cell{};
  pc.Inspect([&] { cell = CellAt(pc, column, row); });
  return cell;
}
inline std::string TextNow(vpc::VirtualPc& pc, int row, int first = 0, int end = 80) {
  std::string text;
  pc.Inspect([&] { text = RowText(pc, row, first, end); });
  return text;
}

// A whole page of cells.
using Screen = std::vector<Cell>;
inline Screen ScreenOf(vpc::VirtualPc& pc, int page = 0) {
  Screen s;
  for (int r = 0; r < 25; ++r)
    for (int c = 0; c < 80; ++c) s.push_back(CellAt(pc, c, r, page));
  return s;
}

// The first cell where two screens differ, as text, or "" when they are the same.
inline std::string FirstDifference(const Screen& got, const Screen& want) {
  for (size_t i = 0; i < got.size() && i < want.size(); ++i) {
    if (!(got[i] == want[i])) {
      std::ostringstream out;
      out << "column " << i % 80 << ", row " << i / 80 << ": got " << got[i] << ", want "
          << want[i];
      return out.str();
    }
  }
  return "";
}

// What one timer tick wrote: the byte to port 42h, if any. The tick must end with the end of
// interrupt and write nothing else.
inline std::optional<uint8_t> NextTick(vpc::VirtualPc& pc) {
  vpc::Clock next = 0;
  pc.Inspect([&] { next = pc.pit.NextIrq0After(pc.Now()); });
  pc.Advance(next - pc.Now());
  std::optional<uint8_t> sample;
  int eoi = 0;
  for (const vpc::PortWrite& w : pc.TakePortWrites()) {
    if (!w.fromInterrupt) continue;
    if (w.port == port::kTimer2) {
      EXPECT_FALSE(sample.has_value()) << "two samples in one tick";
      sample = w.value;
    } else if (w.port == port::kPicCommand && w.value == 0x20) {
      ++eoi;
    } else {
      ADD_FAILURE() << "tick wrote port " << std::hex << w.port << " <- " << int{w.value};
    }
  }
  EXPECT_EQ(eoi, 1) << "one end of interrupt per tick";
  return sample;
}

// On the program's thread: starts the run-time and the toolkit and covers page 0 with a
// recognisable pattern (characters first + i % span, attributes i % attrSpan), so that whatever a
// modal screen leaves behind shows. Returns that screen, to compare with after it closes.
inline Screen StartOverPattern(vpc::VirtualPc& pc, char first, int span, int attrSpan) {
  runtime::RuntimeStart();
  screen::InitScreen();
  for (uint16_t i = 0; i < 2000; ++i) {
    machine::PokeByte(0xB800, static_cast<uint16_t>(2 * i), static_cast<uint8_t>(first + i % span));
    machine::PokeByte(0xB800, static_cast<uint16_t>(2 * i + 1), static_cast<uint8_t>(i % attrSpan));
  }
  return ScreenOf(pc);
}

// A screen toolkit test: the run-time and toolkit started, page 0 filled with dots in 1Eh so
// that every cell a routine writes shows, and that screen kept to compare with.
class DottedScreenTest : public ::testing::Test {
 protected:
  DottedScreenTest() : pc_(OptionsFor("")) {
    Run([] {
      runtime::RuntimeStart();
      screen::InitScreen();
      screen::FillScreen('.', 0x1E);
    });
    before_ = ScreenOf(pc_);
  }
  void Run(const std::function<void()>& body) { pc_.RunAsProgram(body); }
  vpc::VirtualPc pc_;
  Screen before_;
};

}  // namespace program_test
