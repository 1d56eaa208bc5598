// The temporary-then-rename writer: the final name shows the old file or the whole new one,
// never a part, and nothing is left behind.
#include "host/files/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "status_testing.h"

namespace {

namespace fs = std::filesystem;

fs::path FreshDir(const std::string& name) {
  const fs::path dir =
      fs::temp_directory_path() / ("quarn-files-" + std::to_string(getpid()) + "-" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

size_t Entries(const fs::path& dir) {
  return size_t(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(OutputFile, TheFinalNameShowsNothingUntilTheCommit) {
  const fs::path dir = FreshDir("commit");
  const fs::path path = dir / "out.raw";
  host::OutputFile file;
  ASSERT_TRUE(Ok(file.Open(path)));
  ASSERT_TRUE(Ok(file.Write("abc", 3)));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(fs::path(file.TemporaryPath()).parent_path(), dir);
  ASSERT_TRUE(Ok(file.Commit(host::Replace::kNever)));
  EXPECT_EQ(Read(path), "abc");
  EXPECT_EQ(Entries(dir), 1u);
  // Created as any new file is: 0666 less the umask.
  const mode_t mask = umask(022);
  umask(mask);
  EXPECT_EQ(fs::status(path).permissions(), fs::perms(0666 & ~mask));
}

TEST(OutputFile, ANameNearTheFoldersLimitIsWrittenUnderItself) {
  const fs::path dir = FreshDir("long-name");
  // 255 bytes, the most a folder takes: 83 characters of three bytes and "xy.raw".
  std::string name;
  for (int i = 0; i < 83; ++i) name += "\xE6\x9B\xB2";
  name += "xy.raw";
  ASSERT_EQ(name.size(), 255u);
  const fs::path path = dir / name;
  host::OutputFile file;
  ASSERT_TRUE(Ok(file.Open(path)));
  ASSERT_TRUE(Ok(file.Write("abc", 3)));
  ASSERT_TRUE(Ok(file.Commit(host::Replace::kNever)));
  EXPECT_EQ(Read(path), "abc");
  EXPECT_EQ(Entries(dir), 1u);
}

TEST(OutputFile, AnExistingFileIsReplacedOnlyWhenAllowed) {
  const fs::path dir = FreshDir("replace");
  const fs::path path = dir / "out.raw";
  std::ofstream(path) << "old";
  {
    host::OutputFile file;
    ASSERT_TRUE(Ok(file.Open(path)));
    ASSERT_TRUE(Ok(file.Write("new", 3)));
    EXPECT_EQ(FailureOf(file.Commit(host::Replace::kNever)), path.string() + " exists");
  }
  EXPECT_EQ(Read(path), "old");
  EXPECT_EQ(Entries(dir), 1u);
  fs::permissions(path, fs::perms(0600));
  host::OutputFile file;
  ASSERT_TRUE(Ok(file.Open(path)));
  ASSERT_TRUE(Ok(file.Write("new", 3)));
  ASSERT_TRUE(Ok(file.Commit(host::Replace::kAllowed)));
  EXPECT_EQ(Read(path), "new");
  EXPECT_EQ(Entries(dir), 1u);
  // The replaced file's permissions, not a new file's.
  EXPECT_EQ(fs::status(path).permissions(), fs::perms(0600));
}

TEST(OutputFile, ASymbolicLinkIsWrittenThrough) {
  const fs::path dir = FreshDir("link");
  fs::create_directories(dir / "real");
  std::ofstream(dir / "real" / "out.raw") << "old";
  fs::create_symlink("real/out.raw", dir / "link.raw");
  host::OutputFile file;
  ASSERT_TRUE(Ok(file.Open(dir / "link.raw")));
  ASSERT_TRUE(Ok(file.Write("new", 3)));
  EXPECT_EQ(FailureOf(file.Commit(host::Replace::kNever)), (dir / "link.raw").string() + " exists");
  ASSERT_TRUE(Ok(file.Open(dir / "link.raw")));
  ASSERT_TRUE(Ok(file.Write("new", 3)));
  ASSERT_TRUE(Ok(file.Commit(host::Replace::kAllowed)));
  EXPECT_TRUE(fs::is_symlink(dir / "link.raw"));
  EXPECT_EQ(Read(dir / "real" / "out.raw"), "new");
  EXPECT_EQ(Entries(dir / "real"), 1u);
}

// A link to a file that is not there yet leads to where it is to be; one into a folder that
// is not there fails. Either way the link stays a link.
TEST(OutputFile, ALinkToAFileNotYetMadeMakesItThere) {
  const fs::path dir = FreshDir("dangling");
  fs::create_directories(dir / "real");
  fs::create_symlink("real/new.raw", dir / "new.raw");
  fs::create_symlink("nowhere/x.raw", dir / "lost.raw");
  host::OutputFile file;
  ASSERT_TRUE(Ok(file.Open(dir / "new.raw")));
  ASSERT_TRUE(Ok(file.Write("new", 3)));
  ASSERT_TRUE(Ok(file.Commit(host::Replace::kNever)));
  EXPECT_TRUE(fs::is_symlink(dir / "new.raw"));
  EXPECT_EQ(Read(dir / "real" / "new.raw"), "new");
  EXPECT_EQ(Entries(dir / "real"), 1u);
  host::OutputFile lost;
  EXPECT_FALSE(Ok(lost.Open(dir / "lost.raw")));
  EXPECT_TRUE(fs::is_symlink(dir / "lost.raw"));
  EXPECT_EQ(Entries(dir), 3u);
}

// A FIFO (as /dev/stdout into a pipe is) is not a file to replace: its reader gets the bytes,
// and the FIFO stays.
TEST(OutputFile, AFifoIsWrittenInPlace) {
  const fs::path dir = FreshDir("fifo");
  const fs::path path = dir / "out.raw";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  host::OutputFile file;
  ASSERT_TRUE(Ok(file.Open(path)));
  ASSERT_TRUE(Ok(file.Write("abc", 3)));
  EXPECT_TRUE(Ok(file.Commit(host::Replace::kAllowed)));
  char got[8] = {};
  EXPECT_EQ(read(reader, got, sizeof got), 3);
  EXPECT_EQ(std::string(got), "abc");
  close(reader);
  EXPECT_TRUE(fs::is_fifo(path));
  EXPECT_EQ(Entries(dir), 1u);
}

TEST(OutputFile, AFileNeverCommittedLeavesNothingAndAMissingFolderIsSaid) {
  const fs::path dir = FreshDir("abandon");
  {
    host::OutputFile file;
    ASSERT_TRUE(Ok(file.Open(dir / "out.raw")));
    ASSERT_TRUE(Ok(file.Write("partial", 7)));
  }
  EXPECT_EQ(Entries(dir), 0u);
  host::OutputFile file;
  const std::string error = FailureOf(file.Open(dir / "no" / "out.raw"));
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

}  // namespace
