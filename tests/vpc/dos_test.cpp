/*
 * Checks the virtual DOS from its file table up to whole-machine behaviour: opening and reading
 * host files under DOS rules, drive D:, the environment and command tail, the date, program
 * execution and console output. The file tests mostly call a DosFileTable directly on files in a
 * scratch folder, while the others build a VirtualPc from Options and call its dos(). Calls that
 * act as the running program go through RunAsProgram, and memory is read through Inspect. File
 * calls return a DOS error code, 0 meaning success, and hand back their result through a
 * reference.
 */
#include "vpc/dos.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "machine/machine.h"
#include "vpc/bios.h"
#include "vpc/dos_environment.h"
#include "vpc/dos_files.h"
#include "vpc/virtual_pc.h"

namespace vpc {
namespace {

namespace fs = std::filesystem;

// A new fixture object is made for every test, so each starts with an empty handle table and its
// own folder.
class DosFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process ID and the test's name keep test processes that run at the same time out of each
    // other's files.
    dir_ = fs::path(::testing::TempDir()) /
           ("dos_files_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run with the same process ID may have left behind.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // The overloads that take an error code do not throw. Most tests have no readonly.raw, so the
    // permissions call commonly fails, and that is fine.
    std::error_code ignored;
    fs::permissions(dir_ / "readonly.raw", fs::perms::owner_all, ignored);
    fs::remove_all(dir_, ignored);
  }
  std::string MakeFile(const std::string& name, const std::string& contents) {
    const fs::path path = dir_ / name;
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // contents are on disk before the path is used.
    std::ofstream(path, std::ios::binary) << contents;
    return path.string();
  }
  // Names go in as a pointer and an 8-bit length, without relying on a terminating NUL, so they
  // must stay within 255 characters.
  uint16_t Open(const std::string& name, uint8_t access, uint16_t& handle) {
    return files_.Open(name.data(), static_cast<uint8_t>(name.size()), access, handle);
  }

  fs::path dir_;
  DosFileTable files_;
};

TEST_F(DosFilesTest, OpenFailuresGiveDosCodes) {
  const std::string file = MakeFile("sound.raw", "x");
  // A host call that stopped at the NUL would find the existing file and open it. Error 2 shows
  // that the whole counted name is looked at.
  const std::string withNul = std::string(file) + std::string(1, '\0') + "junk";
  struct Case {
    const char* what;
    std::string name;
    uint8_t access;
    uint16_t error;
  };
  // The access byte holds the access code in bits 0 to 2, a reserved bit 3 and the sharing mode in
  // bits 4 to 6: 52h is sharing mode 5 with access 2. Expected errors are 2 for file not found, 3
  // for path not found, 5 for access denied and 12 for a bad access code.
  const Case cases[] = {
      {"missing file", (dir_ / "nothere.raw").string(), 2, 2},
      {"missing directory", (dir_ / "nodir" / "sound.raw").string(), 2, 3},
      {"a file as a directory", file + "/sound.raw", 0, 3},
      {"a directory for reading", dir_.string(), 0, 5},
      {"a directory for reading and writing", dir_.string(), 2, 5},
      {"access code 3", file, 3, 12},
      {"access code 7", file, 7, 12},
      {"reserved bit 3", file, 0x0A, 12},
      {"sharing mode 5", file, 0x52, 12},
      {"empty name", "", 2, 2},
      {"NUL inside the name", withNul, 0, 2},
  };
  for (const Case& c : cases) {
    // A marker value shows that a failed open leaves the caller's handle untouched.
    uint16_t handle = 0xBEEF;
    EXPECT_EQ(Open(c.name, c.access, handle), c.error) << c.what;
    EXPECT_EQ(handle, 0xBEEF) << c.what;
  }
  // None of the failures may hold on to a slot in the table.
  EXPECT_EQ(files_.OpenCount(), 0);

  uint16_t handle = 0;
  // 42h is sharing mode 4 with access 2. The mode is accepted, so an ordinary open follows.
  EXPECT_EQ(Open(file, 0x42, handle), 0) << "deny-none sharing with read/write access";
}

// Whether the host refuses `path` for writing to this process (root may write anywhere that
// permission bits alone protect).
bool HostRefusesWriting(const std::string& path) {
  // Really tries to open the file instead of reading its mode bits, which say nothing about root
  // or a read-only file system.
  const int fd = ::open(path.c_str(), O_RDWR);
  if (fd >= 0) {
    ::close(fd);
    return false;
  }
  // Only refusals count. A missing file gives another error and false, which leads the caller to
  // skip its test instead of failing it.
  return errno == EACCES || errno == EPERM || errno == EROFS;
}

TEST_F(DosFilesTest, ReadOnlyFileOpensForReadingOnly) {
  std::string path = MakeFile("readonly.raw", "abc");
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  if (!HostRefusesWriting(path)) {
    // Running as root: mode bits do not stop open(2). A read-only sysfs attribute refuses
    // writers whoever they are.
    path = "/sys/devices/system/cpu/online";
    if (!HostRefusesWriting(path)) GTEST_SKIP() << "no file that this user cannot open for writing";
  }
  uint16_t handle = 0;
  // Access 2 and access 1 both ask for writing, so both are denied; DOS does not fall back to
  // reading.
  EXPECT_EQ(Open(path, 2, handle), 5);
  EXPECT_EQ(Open(path, 1, handle), 5);
  ASSERT_EQ(Open(path, 0, handle), 0);
  EXPECT_GE(handle, 5);
  uint8_t buffer[8];
  uint16_t done = 0;
  EXPECT_EQ(files_.Read(handle, buffer, sizeof buffer, done), 0);
  // Only asks that something was read, because the file may be the sysfs attribute, whose contents
  // depend on the host.
  EXPECT_GT(done, 0);
  EXPECT_EQ(files_.Close(handle), 0);
}

TEST_F(DosFilesTest, ReadShortReadSizeAndClose) {
  const std::string path = MakeFile("ten.raw", "0123456789");
  uint16_t handle = 0;
  ASSERT_EQ(Open(path, 2, handle), 0);
  // Handles 0 to 4 belong to DOS's standard devices, so the first file gets 5.
  EXPECT_EQ(handle, 5);

  int32_t size = -1;
  EXPECT_EQ(files_.Size(handle, size), 0);
  EXPECT_EQ(size, 10);

  char buffer[16] = {};
  uint16_t done = 0xFFFF;
  EXPECT_EQ(files_.Read(handle, buffer, 4, done), 0);
  EXPECT_EQ(done, 4);
  EXPECT_EQ(std::string(buffer, 4), "0123");
  // The size query does not move the file position.
  EXPECT_EQ(files_.Size(handle, size), 0);
  // Four bytes are already read, so six of the sixteen asked for remain. A short read is a
  // success, and the count tells how much arrived.
  EXPECT_EQ(files_.Read(handle, buffer, 16, done), 0);
  EXPECT_EQ(done, 6);
  EXPECT_EQ(std::string(buffer, 6), "456789");
  // At the end of the file a read still succeeds, with a count of 0; that is how a program
  // recognises the end.
  EXPECT_EQ(files_.Read(handle, buffer, 16, done), 0);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(files_.Read(handle, buffer, 0, done), 0);
  EXPECT_EQ(done, 0);

  EXPECT_EQ(files_.Close(handle), 0);
  // Once closed, the number is an invalid handle, error 6, for every call.
  EXPECT_EQ(files_.Close(handle), 6) << "closed twice";
  EXPECT_EQ(files_.Read(handle, buffer, 1, done), 6);
  EXPECT_EQ(files_.Size(handle, size), 6);
}

// A pipe, as a shell's process substitution hands it over (/dev/fd/N): more than one of the
// host's reads and more than one of DOS's 64 KiB reads come through, and its length is theirs.
TEST_F(DosFilesTest, APipeIsAFileAsLongAsWhatCameThroughIt) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  std::vector<uint8_t> sent(150000);
  // The second term keeps the pattern from repeating every 256 bytes, so a lost or doubled block
  // would show in the comparison.
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = uint8_t(i * 7 + i / 251);
  // Writes from a thread of its own because a pipe holds far less than 150,000 bytes by default: a
  // writer on this thread would block before anyone read.
  std::thread writer([&] {
    for (size_t at = 0; at < sent.size();) {
      const ssize_t n =
          ::write(ends[1], sent.data() + at, std::min<size_t>(5000, sent.size() - at));
      if (n <= 0) break;
      // A write may take fewer bytes than offered, so the position moves by what was accepted.
      at += size_t(n);
    }
    ::close(ends[1]);
  });
  uint16_t handle = 0;
  // The result is kept and checked only after the join. A fatal assertion here would return with
  // the thread still joinable, and destroying it then ends the whole process.
  const uint16_t opened = Open("/proc/self/fd/" + std::to_string(ends[0]), 0, handle);
  int32_t size = -1;
  uint16_t closed = 0xFFFF;
  std::vector<uint8_t> got;
  // 65,535 is the most a 16-bit count can ask for, so the data takes three reads: 65,535, 65,535
  // and 18,930 bytes. Static keeps the buffer off the stack.
  static uint8_t buffer[65535];
  if (opened == 0) {
    // Asked before the first read, and yet the full length is expected, although a pipe has no
    // size of its own to report.
    files_.Size(handle, size);
    // The initial 1 only gets the loop started; it ends at a count of 0 or at the first error.
    for (uint16_t done = 1; done > 0 && files_.Read(handle, buffer, sizeof buffer, done) == 0;)
      got.insert(got.end(), buffer, buffer + done);
    closed = files_.Close(handle);
  } else {
    // If the open failed, the pipe is drained here; otherwise the writer would stay blocked and
    // the join would never return.
    while (::read(ends[0], buffer, sizeof buffer) > 0) {
    }
  }
  writer.join();
  ::close(ends[0]);
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(size, int32_t(sent.size()));
  EXPECT_EQ(got, sent);
  EXPECT_EQ(closed, 0);
  EXPECT_EQ(files_.OpenCount(), 0);
}

TEST_F(DosFilesTest, BadHandles) {
  char buffer[4];
  uint16_t done = 0;
  int32_t size = 0;
  // 0, 1 and 4 are standard handles that the file table does not serve, 5 and 19 are the ends of
  // its range with nothing open, and 20 and FFFFh lie beyond it.
  for (uint16_t handle : {0, 1, 4, 5, 19, 20, 0xFFFF}) {
    EXPECT_EQ(files_.Read(handle, buffer, 4, done), 6) << handle;
    EXPECT_EQ(files_.Size(handle, size), 6) << handle;
    EXPECT_EQ(files_.Close(handle), 6) << handle;
  }
}

TEST_F(DosFilesTest, ReadingAWriteOnlyHandleIsDenied) {
  const std::string path = MakeFile("w.raw", "abc");
  uint16_t handle = 0;
  ASSERT_EQ(Open(path, 1, handle), 0);
  char buffer[4];
  // Starts at 9 to show that a denied read sets the count to 0, unlike a failed open, which leaves
  // the handle alone.
  uint16_t done = 9;
  EXPECT_EQ(files_.Read(handle, buffer, 4, done), 5);
  EXPECT_EQ(done, 0);
}

// Handles run from 5 to 19, which makes fifteen; the next open gets error 4, too many open files.
TEST_F(DosFilesTest, FifteenFilesAtOnce) {
  const std::string path = MakeFile("many.raw", "m");
  std::vector<uint16_t> handles;
  for (int i = 0; i < 15; ++i) {
    uint16_t handle = 0;
    ASSERT_EQ(Open(path, 0, handle), 0) << i;
    handles.push_back(handle);
  }
  EXPECT_EQ(handles.front(), 5);
  EXPECT_EQ(handles.back(), 19);
  uint16_t handle = 0;
  EXPECT_EQ(Open(path, 0, handle), 4);
  // Freeing one in the middle shows that the table searches from the bottom instead of counting
  // upwards.
  EXPECT_EQ(files_.Close(9), 0);
  EXPECT_EQ(Open(path, 0, handle), 0);
  EXPECT_EQ(handle, 9) << "the lowest free handle is reused";
}

TEST_F(DosFilesTest, SizeOfHugeFileIsClamped) {
  const std::string path = MakeFile("huge.raw", "");
  // Extending an empty file this way makes it sparse, so it takes almost no disk space.
  if (::truncate(path.c_str(), int64_t{3} << 30) != 0) GTEST_SKIP() << "no sparse 3 GiB file here";
  uint16_t handle = 0;
  ASSERT_EQ(Open(path, 0, handle), 0);
  int32_t size = 0;
  EXPECT_EQ(files_.Size(handle, size), 0);
  // 3 GiB is 3,221,225,472, which a signed 32-bit size cannot hold; the result stops at
  // 2,147,483,647 instead of turning negative.
  EXPECT_EQ(size, 0x7FFFFFFF);
}

// ---- Environment and process area -------------------------------------------------------------

TEST_F(DosFilesTest, DriveDIsTheFilesFolderUnderShortNames) {
  MakeFile("my tone.raw", "abc");
  MakeFile("my tones.raw", "defg");
  Options options;
  // The short name depends on the other names in the folder: "my tone.raw" sorts first and takes
  // MYTONE~1, so this file becomes MYTONE~2.
  options.fileDrive = MapHostFileName((dir_ / "my tones.raw").string(), ListFolder(dir_.string()));
  ASSERT_EQ(options.fileDrive.dosName, "D:MYTONE~2.RAW");
  VirtualPc pc(options);
  const struct {
    std::string name;
    uint16_t error;
    int32_t size;
  } cases[] = {
      {"D:MYTONE~2.RAW", machine::kDosOk, 4},
      {"d:\\mytone~1.raw", machine::kDosOk, 3},  // any case, from the drive's root
      {"D:NOPE.RAW", machine::kDosFileNotFound, 0},
      {"D:MY TONE.RAW", machine::kDosFileNotFound, 0},  // only short names on a DOS drive
  };
  for (const auto& c : cases) {
    uint16_t handle = 0;
    EXPECT_EQ(pc.dos().Open(c.name.data(), static_cast<uint8_t>(c.name.size()), 0, handle), c.error)
        << c.name;
    if (c.error != machine::kDosOk) continue;
    int32_t size = -1;
    EXPECT_EQ(pc.dos().Size(handle, size), machine::kDosOk);
    // The two files differ in length, 4 bytes against 3, so the size tells which host file was
    // really opened.
    EXPECT_EQ(size, c.size) << c.name;
    pc.dos().Close(handle);
  }
  // Without a drive D: a name on it is a host path like any other.
  VirtualPc plain(Options{});
  uint16_t handle = 0;
  EXPECT_EQ(plain.dos().Open("D:MYTONE~2.RAW", 14, 0, handle), machine::kDosFileNotFound);
}

// A COMSPEC that is added goes at the end, and the user's entries keep their order.
TEST(DosEnvironment, ComspecComesFromShellUnlessSet) {
  struct Case {
    const char* what;
    std::vector<std::string> user;
    std::vector<std::string> dos;
  };
  const Case cases[] = {
      {"from SHELL",
       {"PATH=/bin", "SHELL=/bin/bash"},
       {"PATH=/bin", "SHELL=/bin/bash", "COMSPEC=/bin/bash"}},
      {"kept",
       {"COMSPEC=/usr/bin/zsh", "SHELL=/bin/bash"},
       {"COMSPEC=/usr/bin/zsh", "SHELL=/bin/bash"}},
      {"kept even empty", {"COMSPEC="}, {"COMSPEC="}},
      {"no SHELL", {"HOME=/root"}, {"HOME=/root", "COMSPEC=/bin/sh"}},
      {"empty SHELL", {"SHELL="}, {"SHELL=", "COMSPEC=/bin/sh"}},
      {"lower-case comspec is another name",
       {"comspec=x", "SHELL=/bin/dash"},
       {"comspec=x", "SHELL=/bin/dash", "COMSPEC=/bin/dash"}},
      {"malformed entries dropped", {"NOEQUALS", "=nameless", "A=1"}, {"A=1", "COMSPEC=/bin/sh"}},
  };
  for (const Case& c : cases) EXPECT_EQ(BuildDosEnvironment(c.user), c.dos) << c.what;
}

TEST(DosEnvironment, BlockStopsBeforeAnEntryThatDoesNotFit) {
  const std::vector<std::string> env = {"A=1", "BB=22"};
  // Each entry ends with a zero and one more zero ends the block: 4 + 6 + 1 = 11 bytes.
  const std::vector<uint8_t> whole = {'A', '=', '1', 0, 'B', 'B', '=', '2', '2', 0, 0};
  EXPECT_EQ(DosEnvironmentBlock(env, 4096), whole);
  EXPECT_EQ(DosEnvironmentBlock(env, 11), whole);
  // One byte short: the second entry is left out whole instead of being cut, and the closing zero
  // still fits.
  EXPECT_EQ(DosEnvironmentBlock(env, 10), (std::vector<uint8_t>{'A', '=', '1', 0, 0}));
  // An empty environment is two zeros, not one.
  EXPECT_EQ(DosEnvironmentBlock({}, 4096), (std::vector<uint8_t>{0, 0}));
}

Options WithEnvironment(std::vector<std::string> environment, std::string tail = "") {
  Options options;
  options.environment = std::move(environment);
  options.commandTail = std::move(tail);
  return options;
}

// DOS's date and day of the week, read as a program reads them.
struct DosDay {
  CalendarDate date;
  // Counted from Sunday as 0, so a Wednesday is 3.
  uint8_t weekday;
};
// Not a mere look: reading the date also takes in a pending midnight flag, so the first call after
// midnight moves the date on.
DosDay DateOf(VirtualPc& pc) {
  DosDay day{};
  pc.RunAsProgram([&] { day.date = pc.dos().GetDate(day.weekday); });
  return day;
}

TEST(DosDate, StartsFromTheClockAndMovesOnWithTheBiosMidnightFlag) {
  Options options;
  options.rtcStartSeconds = 23 * 3600 + 59 * 60 + 58;
  // The day before a leap day, so the step past midnight must give February 29 and not March 1.
  options.rtcStartDate = CalendarDate{2024, 2, 28};
  VirtualPc pc(options);
  DosDay day = DateOf(pc);
  EXPECT_EQ(day.date, (CalendarDate{2024, 2, 28}));
  EXPECT_EQ(day.weekday, 3);  // a Wednesday
  // The BIOS's handler counts the ticks past midnight and raises the flag; DOS takes it.
  pc.AdvanceMilliseconds(5000);
  day = DateOf(pc);
  EXPECT_EQ(day.date, (CalendarDate{2024, 2, 29}));
  EXPECT_EQ(day.weekday, 4);
  EXPECT_EQ(DateOf(pc).date, (CalendarDate{2024, 2, 29})) << "the flag counts once";
}

TEST(DosDate, SetDateTakesOnlyDatesFrom1980To2099) {
  VirtualPc pc(Options{});
  // Besides the ends of the range, these try days a month does not have, month 0 and 13, and day
  // 0. 2023 is no leap year, 2024 is.
  const struct {
    CalendarDate date;
    bool taken;
  } cases[] = {{{1980, 1, 1}, true},    {{2099, 12, 31}, true}, {{2024, 2, 29}, true},
               {{1979, 12, 31}, false}, {{2100, 1, 1}, false},  {{2023, 2, 29}, false},
               {{2024, 4, 31}, false},  {{2024, 13, 1}, false}, {{2024, 0, 1}, false},
               {{2024, 1, 0}, false}};
  const CalendarDate kept{2001, 9, 8};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.date.year << "-" << int{c.date.month} << "-" << int{c.date.day});
    bool taken = false;
    pc.RunAsProgram([&] {
      // Starts every case from the same known date, so a refused date can be seen to have changed
      // nothing.
      ASSERT_TRUE(pc.dos().SetDate(kept));
      // Goes through the call a program uses, which takes no machine argument and is therefore
      // made inside RunAsProgram.
      taken = machine::SetDate(c.date.year, c.date.month, c.date.day);
    });
    EXPECT_EQ(taken, c.taken);
    EXPECT_EQ(DateOf(pc).date, c.taken ? c.date : kept);
  }
}

TEST(Dos, GetEnvironmentLooksUpCaseSensitively) {
  VirtualPc pc(WithEnvironment({"SHELL=/bin/bash", "PATH=/usr/bin:/bin"}));
  char value[64] = {};
  // COMSPEC was not given; it was derived from SHELL. The return value is the length of the value,
  // 9 for /bin/bash, and 0 means not found.
  EXPECT_EQ(pc.dos().GetEnvironment("COMSPEC", 7, value, sizeof value), 9);
  EXPECT_EQ(std::string(value, 9), "/bin/bash");
  EXPECT_EQ(pc.dos().GetEnvironment("comspec", 7, value, sizeof value), 0);
  EXPECT_EQ(pc.dos().GetEnvironment("PAT", 3, value, sizeof value), 0) << "a prefix is no name";
  EXPECT_EQ(pc.dos().GetEnvironment("", 0, value, sizeof value), 0);

  char small[4] = {'#', '#', '#', '#'};
  // With room for 3, only "/us" is copied and no terminator is added: the fourth byte keeps its
  // marker. The returned 13 tells the caller how much room the full value needs.
  EXPECT_EQ(pc.dos().GetEnvironment("PATH", 4, small, 3), 13) << "the length even when cut";
  EXPECT_EQ(std::string(small, 4), "/us#");
}

TEST(Dos, EnvironmentBlockAndCommandTailInMemory) {
  VirtualPc pc(WithEnvironment({"SHELL=/bin/sh"}, "sound.raw extra"));
  std::string block, tail;
  uint16_t environmentSegment = 0;
  uint8_t tailLength = 0, afterTail = 0;
  pc.Inspect([&] {
    // A segment times 16 is its linear address.
    const uint32_t psp = uint32_t{VirtualPc::kPspSegment} << 4;
    // The program segment prefix has the environment's segment at 2Ch, the tail's length at 80h
    // and its text from 81h, followed by a carriage return that the length does not count.
    environmentSegment = pc.ReadWord(psp + 0x2C);
    tailLength = pc.ReadByte(psp + 0x80);
    for (uint8_t i = 0; i < tailLength; ++i) tail += static_cast<char>(pc.ReadByte(psp + 0x81 + i));
    afterTail = pc.ReadByte(psp + 0x81 + tailLength);
    const uint32_t env = uint32_t{environmentSegment} << 4;
    for (uint32_t i = 0; i < 64; ++i) block += static_cast<char>(pc.ReadByte(env + i));
  });
  EXPECT_EQ(environmentSegment, VirtualPc::kEnvironmentSegment);
  EXPECT_EQ(tail, "sound.raw extra");
  EXPECT_EQ(afterTail, '\r');
  // The explicit length is needed because the literal contains zeros: 14 bytes for SHELL, 16 for
  // COMSPEC and one closing zero make 31.
  EXPECT_EQ(block.substr(0, 31), std::string("SHELL=/bin/sh\0COMSPEC=/bin/sh\0\0", 31));

  char text[200] = {};
  uint8_t length = 0;
  pc.RunAsProgram([&] { length = pc.dos().GetCommandTail(text, sizeof text); });
  EXPECT_EQ(std::string(text, length), "sound.raw extra");
  // A buffer that is too small cuts the text, and here the returned length is the copied one,
  // unlike GetEnvironment's.
  pc.RunAsProgram([&] { length = pc.dos().GetCommandTail(text, 5); });
  EXPECT_EQ(std::string(text, length), "sound");
}

TEST(Dos, LongCommandTailIsCutTo126) {
  const std::string longTail(200, 'x');
  VirtualPc pc(WithEnvironment({}, longTail));
  char text[255] = {};
  uint8_t length = 0;
  uint8_t cr = 0;
  pc.RunAsProgram([&] { length = pc.dos().GetCommandTail(text, 255); });
  // The prefix ends at FFh: 126 characters from 81h fill up to FEh, which leaves the last byte for
  // the carriage return.
  pc.Inspect([&] { cr = pc.ReadByte((uint32_t{VirtualPc::kPspSegment} << 4) + 0xFF); });
  EXPECT_EQ(length, 126);
  EXPECT_EQ(cr, '\r');
}

// ---- Program execution ------------------------------------------------------------------------

TEST(Dos, ExecuteWithoutRunnerOrNameIsFileNotFoundWithInterruptsBackOn) {
  // The tail in DOS's form: a length byte, the text, then a carriage return that is not counted.
  const uint8_t emptyTail[] = {0, '\r'};
  Options withRunner;
  // This runner would report 0, so a result of 2 shows that the name was refused before the runner
  // was asked.
  withRunner.runner = [](const std::string&, const std::string&) -> uint16_t { return 0; };
  struct Case {
    const char* what;
    Options options;
    const char* program;
    uint8_t length;
  } cases[] = {
      {"no runner", Options{}, "/bin/sh", 7},
      {"an empty name", withRunner, "", 0},
      {"a name with a NUL in it", withRunner, "/bin\0sh", 7},
  };
  for (Case& c : cases) {
    VirtualPc pc(c.options);
    uint16_t result = 0;
    bool interruptsAfter = false;
    pc.RunAsProgram([&] {
      pc.SetInterruptFlag(false);  // as the shell calls it
      result = pc.dos().Execute(c.program, c.length, emptyTail);
      // Read inside the program, straight after the call, to see the flag as Execute leaves it
      // even when it fails.
      interruptsAfter = pc.InterruptFlag();
    });
    EXPECT_EQ(result, 2) << c.what;
    EXPECT_TRUE(interruptsAfter) << c.what;
  }
}

TEST(Dos, ExecuteRunsTheRunnerWithNameAndTail) {
  Options options;
  // The runner holds a reference to this list, so it is declared before the machine and outlives
  // it.
  std::vector<std::pair<std::string, std::string>> calls;
  options.runner = [&](const std::string& program, const std::string& tail) -> uint16_t {
    calls.emplace_back(program, tail);
    // A distinctive value that must come back from Execute unchanged.
    return 0x0B;
  };
  VirtualPc pc(options);
  const uint8_t emptyTail[] = {0, '\r'};
  // Seven characters counting the leading space, which the runner receives as part of the tail.
  const uint8_t tail[] = {7, ' ', '/', 'c', ' ', 'd', 'i', 'r', '\r'};
  uint16_t first = 0, second = 0, empty = 0;
  bool interruptsAfter = false;
  pc.RunAsProgram([&] {
    pc.SetInterruptFlag(false);  // the shell calls with interrupts disabled
    first = pc.dos().Execute("/bin/bash", 9, emptyTail);
    interruptsAfter = pc.InterruptFlag();
    second = pc.dos().Execute("/bin/sh", 7, tail);
    empty = pc.dos().Execute("", 0, emptyTail);
  });
  EXPECT_EQ(first, 0x0B);
  EXPECT_EQ(second, 0x0B);
  EXPECT_EQ(empty, 2);
  EXPECT_TRUE(interruptsAfter);
  // Two calls for three executions: the empty name did not reach the runner.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (std::pair<std::string, std::string>{"/bin/bash", ""}));
  EXPECT_EQ(calls[1], (std::pair<std::string, std::string>{"/bin/sh", " /c dir"}));
}

// ---- Console ----------------------------------------------------------------------------------

std::string Row(VirtualPc& pc, int row, int columns) {
  // Collects only the character bytes, skipping each cell's attribute, from the text page at
  // B8000h.
  std::string text;
  pc.Inspect([&] {
    for (int c = 0; c < columns; ++c)
      text += static_cast<char>(pc.ReadByte(0xB8000 + 2 * (row * 80 + c)));
  });
  return text;
}

TEST(Dos, ConsoleLineAfterAModeSetStandsOnTheTopRow) {
  VirtualPc pc(Options{});
  const std::string farewell = "Have a nice Velmo !";
  pc.RunAsProgram([&] {
    // Row 14h is 20, column 5. The line written there must vanish with the mode set.
    machine::Registers at{0x0200, 0, 0, 0x1405};  // the cursor somewhere low
    pc.bios().VideoService(at);
    pc.dos().WriteLine("before", 6);
    machine::Registers mode{0x0003, 0, 0, 0};
    pc.bios().VideoService(mode);
    pc.dos().WriteLine(farewell.data(), static_cast<uint16_t>(farewell.size()));
  });
  // The text is 19 characters, and the two spaces after it show that nothing else was written
  // behind it.
  EXPECT_EQ(Row(pc, 0, 21), farewell + "  ");
  EXPECT_EQ(Row(pc, 20, 6), "      ") << "the mode set cleared the earlier line";
  uint8_t attribute = 0;
  uint16_t cursor = 0;
  pc.Inspect([&] {
    attribute = pc.ReadByte(0xB8001);
    // 450h is offset 50h of the BIOS data area, the cursor of page 0: row in the high byte, column
    // in the low.
    cursor = pc.ReadWord(0x450);
  });
  EXPECT_EQ(attribute, 0x07);
  EXPECT_EQ(cursor, 0x0100) << "CR LF left the cursor at the start of row 1";
  // The list keeps lines that are no longer on the screen, so the one cleared by the mode set is
  // still first.
  EXPECT_EQ(pc.dos().ConsoleLines(), (std::vector<std::string>{"before", farewell}));
  EXPECT_EQ(pc.ConsoleLines(), pc.dos().ConsoleLines());
}

TEST(Dos, ConsoleLinesScrollAtTheBottom) {
  VirtualPc pc(Options{});
  pc.RunAsProgram([&] {
    for (int i = 0; i < 26; ++i) {
      const std::string line = "line " + std::to_string(i);
      pc.dos().WriteLine(line.data(), static_cast<uint16_t>(line.size()));
    }
  });
  // 26 lines and a CR LF after each: the last one stands on row 23, row 24 is empty.
  EXPECT_EQ(Row(pc, 23, 7), "line 25");
  EXPECT_EQ(Row(pc, 0, 7), "line 2 ");
  EXPECT_EQ(Row(pc, 24, 4), "    ");
  EXPECT_EQ(pc.dos().ConsoleLines().size(), 26u);
}

}  // namespace
}  // namespace vpc
