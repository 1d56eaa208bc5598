// The menu bar with its pull-down boxes, driven by raw scan codes from port 60h. The tree is
// built once at start-up and lives until the heap is released at exit.
#pragma once

#include <stdint.h>

#include "runtime/far_ptr.h"
#include "runtime/pstring.h"

namespace screen {

using runtime::PString;
using runtime::Ptr;

#pragma pack(push, 1)
struct MenuItem {
  PString name;     // "~" switches PutHotText's attributes
  uint8_t command;  // the CommandCode returned when chosen
  Ptr<MenuItem> prev;
  Ptr<MenuItem> next;
};

struct PullDownMenu {
  PString title;
  Ptr<MenuItem> items;
  Ptr<PullDownMenu> prev;
  Ptr<PullDownMenu> next;
};

struct MenuBar {
  Ptr<PullDownMenu> menus;
};
#pragma pack(pop)

static_assert(sizeof(MenuItem) == 265, "a menu item takes 265 bytes of heap");
static_assert(sizeof(PullDownMenu) == 268, "a pull-down menu takes 268 bytes of heap");
static_assert(sizeof(MenuBar) == 4, "the bar is one far pointer");

// The menus react to Escape, Enter, the arrows, PgUp and PgDn (machine/scan_codes.h).
bool IsPullDownKey(uint8_t key);
bool IsPullDownExitKey(uint8_t key);
bool IsMenuBarEndKey(uint8_t key);

// Lists are built last to first: each call gets the record made before it as `next`. A heap
// that cannot supply a record stops the program (run-time error 203).
Ptr<MenuItem> MakeMenuItem(const PString& name, uint8_t command, Ptr<MenuItem> next);
Ptr<PullDownMenu> MakePullDownMenu(const PString& title, Ptr<MenuItem> items,
                                   Ptr<PullDownMenu> next);
Ptr<MenuBar> MakeMenuBar(Ptr<PullDownMenu> menus);

// Waits for a change of port 60h's byte that is one of the pull-down keys.
uint8_t ReadMenuKey();

// How the bar and its boxes look: attributes for the bar and the selection, colour numbers (0-15)
// for the boxes.
struct MenuStyle {
  uint8_t barAttr;     // the bar row's fill and the titles
  uint8_t barHotAttr;  // the "~"-marked parts of the titles
  uint8_t selectAttr;  // the selected title and the selected item
  uint8_t boxBg;       // the boxes' background
  uint8_t boxFrameFg;  // the boxes' fill and frame: boxBg * 16 + boxFrameFg
  uint8_t boxItemFg;   // the items' text: boxBg * 16 + boxItemFg
};

// Opens `menu`'s box with its top-left corner at (left, top) and runs it; stores the chosen
// item's command on Enter and returns the key that ended it (Escape, Enter, Left or Right). The
// box stays open: the caller closes it.
uint8_t RunPullDown(uint8_t left, uint8_t top, const MenuStyle& style, Ptr<PullDownMenu> menu,
                    uint8_t& command);

// Runs the bar on `row` once: the chosen item's command on Enter, 1 on Escape. With `saveRow`
// the row is saved first and restored at the end.
uint8_t RunMenuBar(const MenuStyle& style, uint8_t row, bool saveRow, Ptr<MenuBar> bar);

}  // namespace screen
