#include "host/run_files.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>

#include "host/files/output_file.h"
#include "host/text/quoted.h"

namespace host {
namespace {

struct FileId {
  dev_t device;
  ino_t inode;
  bool operator==(const FileId& o) const { return device == o.device && inode == o.inode; }
};

// Through links, as an open would find it.
std::optional<FileId> IdOf(const std::string& path) {
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

// Where an output is to be: the file itself, or, for one not made yet, the name it will take in
// its folder (through a link that leads to it), so that two outputs not made yet that name one
// file are seen to be one before either is written.
struct OutputPlace {
  FileId id;         // the file, or its folder when `name` is set
  std::string name;  // the name in that folder of a file not made yet
  bool operator==(const OutputPlace& o) const { return id == o.id && name == o.name; }
};

std::optional<OutputPlace> PlaceOf(const std::string& path) {
  if (const std::optional<FileId> id = IdOf(path)) return OutputPlace{*id, ""};
  if (path.empty()) return std::nullopt;
  const std::filesystem::path target = LinkTarget(path);
  const std::string name = target.filename().string();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const std::filesystem::path folder = target.parent_path();
  const std::optional<FileId> in = IdOf(folder.empty() ? "." : folder.string());
  if (!in) return std::nullopt;
  return OutputPlace{*in, name};
}

}  // namespace

Result<std::string> ReadKeyScriptFile(const std::string& path) {
  const std::string what = "the key script " + path;
  auto systemSays = [&what] {
    return Status::Failed("cannot read " + what + ": " + std::strerror(errno));
  };
  // Not blocking: a FIFO with nobody writing to it would hold the open forever.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return systemSays();
  struct stat st;
  Status failed;
  bool pipe = false;
  if (fstat(fd, &st) != 0) {
    failed = systemSays();
  } else if (S_ISDIR(st.st_mode)) {
    failed = Status::Failed(what + " is a directory");
  } else if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
    pipe = true;
  } else if (!S_ISREG(st.st_mode)) {
    failed = Status::Failed(what +
                            " is not a regular file or a pipe (a key script is read whole before "
                            "the run starts)");
  }
  std::string text;
  // One byte more than the bound tells a file that grew past it while being read.
  char buffer[65536];
  while (failed.ok()) {
    // A pipe is read to its writer's end, which may be a while coming: the run has not begun,
    // so a stop meanwhile ends quarn by the signal's own action, the terminal not yet taken.
    // (A FIFO's end reads as such only once a writer has come: until then poll waits.)
    if (pipe) {
      pollfd ready{fd, POLLIN, 0};
      if (poll(&ready, 1, -1) < 0 && errno != EINTR) {
        failed = systemSays();
        break;
      }
    }
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || (pipe && errno == EAGAIN))) continue;
    if (n < 0) {
      failed = systemSays();
    } else if (n == 0) {
      break;
    } else if (text.size() + static_cast<size_t>(n) > kMaxKeyScriptBytes) {
      failed = Status::Failed(what + " is larger than 1 MiB: no key script is that long");
    } else {
      text.append(buffer, static_cast<size_t>(n));
    }
  }
  close(fd);
  if (!failed.ok()) return failed;
  return text;
}

Status CheckInputsApart(const NamedFile& first, const NamedFile& second) {
  struct stat st;
  if (first.path.empty() || stat(first.path.c_str(), &st) != 0) return {};
  if (!S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode)) return {};
  if (IdOf(second.path) != FileId{st.st_dev, st.st_ino}) return {};
  return Status::Failed(first.what + " " + Quoted(first.path, 200) + " and " + second.what + " " +
                        Quoted(second.path, 200) +
                        " are the same pipe, which only one of them can read");
}

Status CheckOutputsAgainstInputs(const std::vector<NamedFile>& inputs,
                                 const std::vector<NamedFile>& outputs) {
  auto clash = [](const NamedFile& out, const NamedFile& other) {
    return Status::Failed(out.what + " " + Quoted(out.path, 200) + " would overwrite " +
                          other.what + " " + Quoted(other.path, 200));
  };
  for (size_t i = 0; i < outputs.size(); ++i) {
    const std::optional<OutputPlace> out = PlaceOf(outputs[i].path);
    if (!out) continue;
    for (const NamedFile& in : inputs) {
      if (const std::optional<FileId> id = IdOf(in.path); id && out->name.empty() && *id == out->id)
        return clash(outputs[i], in);
    }
    // The same output written twice (a screen dumped again) is no clash.
    for (size_t j = 0; j < i; ++j) {
      if (outputs[j].what != outputs[i].what && PlaceOf(outputs[j].path) == out)
        return clash(outputs[i], outputs[j]);
    }
  }
  return {};
}

}  // namespace host
