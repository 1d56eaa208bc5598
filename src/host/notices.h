// Notices for the user while the program's screen is up ("no sound: ..."). They must not touch
// that screen, so they go to the title of what shows it (the terminal, a window) while it is
// shown, and to standard error once it is gone; without a screen, to standard error at once.
//
// One board for the process: whatever learns something the user should know (the sound card
// that cannot be opened, or goes away) posts it, from any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace host {

// Shows `text` (one line) to the user as described above. Any thread. A text posted before
// moves to the end of the title, not into it twice.
void PostNotice(std::string_view text);

// The title that shows the notices posted so far ("" when there are none):
// "quarn: no sound: cannot open the sound device".
std::string NoticeTitle();

// What shows the screen calls this with a function that puts a title where the user sees it;
// it is called at once with the title so far and again after every notice. Null: the screen is
// gone, and notices go to standard error at once from now on.
void SetNoticeTitleSink(std::function<void(const std::string& title)> sink);

// The run is over: prints to standard error, once, every notice that was only in the title.
void PrintHeldNotices();

}  // namespace host
