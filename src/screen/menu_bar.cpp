#include "screen/menu_bar.h"

#include "machine/machine.h"
#include "runtime/heap.h"
#include "screen/screen_primitives.h"
#include "screen/window_stack.h"

namespace screen {
namespace {

constexpr uint16_t kKeyboardData = 0x60;

// The records are packed, so their links sit at odd addresses: take them by value before
// following them.
template <typename T>
T* Follow(Ptr<T> link) {
  return link.Get();
}

const MenuItem* ItemAt(const PullDownMenu* menu, uint8_t index) {
  const MenuItem* item = Follow(menu->items);
  for (uint8_t k = 1; k < index; ++k) item = Follow(item->next);
  return item;
}

}  // namespace

bool IsPullDownKey(uint8_t key) {
  switch (key) {
    case kKeyEscape: case kKeyEnter: case kKeyUp: case kKeyPgUp:
    case kKeyLeft: case kKeyRight: case kKeyDown: case kKeyPgDn:
      return true;
    default:
      return false;
  }
}

bool IsPullDownExitKey(uint8_t key) {
  return key == kKeyEscape || key == kKeyEnter || key == kKeyLeft || key == kKeyRight;
}

bool IsMenuBarEndKey(uint8_t key) { return key == kKeyEscape || key == kKeyEnter; }

MenuItem* MakeMenuItem(const PString& name, uint8_t command, MenuItem* next) {
  MenuItem* item = static_cast<MenuItem*>(runtime::HeapNew(sizeof(MenuItem)));
  item->name = name;
  item->command = command;
  item->next = Ptr<MenuItem>::To(next);
  item->prev = Ptr<MenuItem>::Nil();
  if (next != nullptr) next->prev = Ptr<MenuItem>::To(item);
  return item;
}

PullDownMenu* MakePullDownMenu(const PString& title, MenuItem* items, PullDownMenu* next) {
  PullDownMenu* menu = static_cast<PullDownMenu*>(runtime::HeapNew(sizeof(PullDownMenu)));
  menu->title = title;
  menu->items = Ptr<MenuItem>::To(items);
  menu->next = Ptr<PullDownMenu>::To(next);
  menu->prev = Ptr<PullDownMenu>::Nil();
  if (next != nullptr) next->prev = Ptr<PullDownMenu>::To(menu);
  return menu;
}

MenuBar* MakeMenuBar(PullDownMenu* menus) {
  MenuBar* bar = static_cast<MenuBar*>(runtime::HeapNew(sizeof(MenuBar)));
  bar->menus = Ptr<PullDownMenu>::To(menus);
  return bar;
}

uint8_t ReadMenuKey() {
  for (;;) {
    const uint8_t noted = machine::InPort(kKeyboardData);
    FlushKeyboardBuffer();
    while (machine::InPort(kKeyboardData) == noted) {
    }
    // A key is only seen when the byte changes: an unprefixed auto-repeat is not a new key.
    const uint8_t key = machine::InPort(kKeyboardData);
    if (IsPullDownKey(key)) return key;
  }
}

uint8_t RunPullDown(uint8_t left, uint8_t top, uint8_t selectAttr, uint8_t boxItemFg,
                    uint8_t boxBg, uint8_t boxFrameFg, const PullDownMenu* menu, uint8_t& command) {
  uint8_t n = 0;
  uint8_t longest = 0;
  for (const MenuItem* item = Follow(menu->items); item != nullptr; item = Follow(item->next)) {
    ++n;
    if (item->name.length > longest) longest = item->name.length;
  }
  OpenWindow(left, top, static_cast<uint8_t>(left + longest + 3), static_cast<uint8_t>(top + n + 1),
             boxBg, boxFrameFg, 0, runtime::PStr(""), kStandardFrame);
  const uint8_t itemAttr = static_cast<uint8_t>(boxBg * 16 + boxItemFg);
  uint8_t k = 1;
  for (const MenuItem* item = Follow(menu->items); item != nullptr; item = Follow(item->next), ++k) {
    PutHotText(static_cast<uint8_t>(left + 2), static_cast<uint8_t>(top + k), itemAttr, 0x00,
               item->name);
  }

  uint8_t selection = 1;
  uint8_t previous = 1;
  for (;;) {
    SetAttrRun(left, static_cast<uint8_t>(top + selection), selectAttr,
               static_cast<uint8_t>(longest + 2));
    const uint8_t key = ReadMenuKey();
    switch (key) {
      case kKeyEnter: command = ItemAt(menu, selection)->command; break;
      case kKeyUp: selection = selection == 1 ? n : static_cast<uint8_t>(selection - 1); break;
      case kKeyDown: selection = selection == n ? 1 : static_cast<uint8_t>(selection + 1); break;
      case kKeyPgUp: selection = 1; break;
      case kKeyPgDn: selection = n; break;
      default: break;
    }
    SetAttrRun(left, static_cast<uint8_t>(top + previous), itemAttr,
               static_cast<uint8_t>(longest + 2));
    previous = selection;
    if (IsPullDownExitKey(key)) return key;
  }
}

uint8_t RunMenuBar(uint8_t barAttr, uint8_t barHotAttr, uint8_t selectAttr, uint8_t boxBg,
                   uint8_t boxFrameFg, uint8_t boxItemFg, uint8_t row, bool saveRow,
                   const MenuBar* bar) {
  uint8_t* savedRow = nullptr;
  if (saveRow) savedRow = SaveRow(row);
  ClearRect(0, row, 80, row, barAttr);

  const PullDownMenu* first = Follow(bar->menus);
  const PullDownMenu* last = first;
  uint8_t lastStart = 2;
  uint8_t start = 2;
  for (const PullDownMenu* menu = first; menu != nullptr; menu = Follow(menu->next)) {
    PutHotText(start, row, barAttr, barHotAttr, menu->title);
    last = menu;
    lastStart = start;
    start = static_cast<uint8_t>(start + menu->title.length + 2);
  }

  // A title's run is its cells plus one on each side; its box's left frame is the run's first
  // cell.
  auto paintRun = [row](uint8_t titleStart, const PullDownMenu* menu, uint8_t attr) {
    SetAttrRun(static_cast<uint8_t>(titleStart - 2), row, attr,
               static_cast<uint8_t>(menu->title.length + 2));
  };

  uint8_t key = 0;
  uint8_t command = 0;
  const PullDownMenu* current = first;
  uint8_t currentStart = 2;
  do {
    paintRun(currentStart, current, barAttr);
    if (key == kKeyRight) {
      const PullDownMenu* next = Follow(current->next);
      if (next == nullptr) {
        current = first;
        currentStart = 2;
      } else {
        currentStart = static_cast<uint8_t>(currentStart + current->title.length + 2);
        current = next;
      }
    } else if (key == kKeyLeft) {
      const PullDownMenu* prev = Follow(current->prev);
      if (prev == nullptr) {
        current = last;
        currentStart = lastStart;
      } else {
        currentStart = static_cast<uint8_t>(currentStart - prev->title.length - 2);
        current = prev;
      }
    }
    paintRun(currentStart, current, selectAttr);
    if (!IsMenuBarEndKey(key)) {
      key = RunPullDown(static_cast<uint8_t>(currentStart - 1), static_cast<uint8_t>(row + 1),
                        selectAttr, boxItemFg, boxBg, boxFrameFg, current, command);
      CloseWindow();
    }
  } while (!IsMenuBarEndKey(key));
  paintRun(currentStart, current, 0x01);

  const uint8_t result = key == kKeyEnter ? command : kKeyEscape;
  if (saveRow) RestoreRow(row, savedRow);
  return result;
}

}  // namespace screen
