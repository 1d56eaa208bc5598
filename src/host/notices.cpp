#include "host/notices.h"

#include <cstdio>
#include <mutex>
#include <vector>

namespace host {
namespace {

struct Board {
  std::mutex mutex;
  std::vector<std::string> posted;  // every notice of the run, for the title
  std::vector<std::string> held;    // those shown only in a title so far
  std::function<void(const std::string&)> sink;
};

Board& TheBoard() {
  static Board board;
  return board;
}

// A title is one line of printable text: no control character may reach the terminal.
std::string OneLine(std::string_view text) {
  std::string line;
  for (char c : text) line.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c);
  return line;
}

std::string TitleOf(const std::vector<std::string>& notices) {
  if (notices.empty()) return {};
  std::string title = "quarn: ";
  for (size_t i = 0; i < notices.size(); ++i) title += (i > 0 ? "; " : "") + notices[i];
  return title;
}

void Print(const std::string& line) { std::fprintf(stderr, "quarn: %s\n", line.c_str()); }

}  // namespace

void PostNotice(std::string_view text) {
  Board& board = TheBoard();
  std::function<void(const std::string&)> sink;
  std::string title;
  std::string line = OneLine(text);
  {
    std::lock_guard<std::mutex> lock(board.mutex);
    // One posted again (the sound device gone a second time) moves to the end instead of
    // showing twice: the last ones say how things stand now.
    std::erase(board.posted, line);
    board.posted.push_back(line);
    if (!board.sink) {
      Print(line);
      return;
    }
    std::erase(board.held, line);
    board.held.push_back(line);
    sink = board.sink;
    title = TitleOf(board.posted);
  }
  sink(title);
}

std::string NoticeTitle() {
  Board& board = TheBoard();
  std::lock_guard<std::mutex> lock(board.mutex);
  return TitleOf(board.posted);
}

void SetNoticeTitleSink(std::function<void(const std::string& title)> sink) {
  Board& board = TheBoard();
  std::string title;
  {
    std::lock_guard<std::mutex> lock(board.mutex);
    board.sink = sink;
    title = TitleOf(board.posted);
  }
  if (sink && !title.empty()) sink(title);
}

void PrintHeldNotices() {
  Board& board = TheBoard();
  std::vector<std::string> held;
  {
    std::lock_guard<std::mutex> lock(board.mutex);
    held.swap(board.held);
  }
  for (const std::string& line : held) Print(line);
  std::fflush(stderr);
}

}  // namespace host
