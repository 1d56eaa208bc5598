#include "screen/menu_bar.h"

#include "machine/machine.h"
#include "machine/ports.h"
#include "machine/scan_codes.h"
#include "runtime/heap.h"
#include "screen/screen_primitives.h"
#include "screen/window_stack.h"

namespace screen {
namespace {

namespace scan = machine::scan;

Ptr<MenuItem> NextItem(Ptr<MenuItem> item) {
  return runtime::LoadField<Ptr<MenuItem>>(item, offsetof(MenuItem, next));
}
Ptr<PullDownMenu> NextMenu(Ptr<PullDownMenu> menu) {
  return runtime::LoadField<Ptr<PullDownMenu>>(menu, offsetof(PullDownMenu, next));
}
Ptr<PullDownMenu> PrevMenu(Ptr<PullDownMenu> menu) {
  return runtime::LoadField<Ptr<PullDownMenu>>(menu, offsetof(PullDownMenu, prev));
}
uint8_t TitleLength(Ptr<PullDownMenu> menu) {
  return runtime::LoadField<uint8_t>(menu,
                                     offsetof(PullDownMenu, title) + offsetof(PString, length));
}

Ptr<MenuItem> ItemAt(Ptr<PullDownMenu> menu, uint8_t index) {
  Ptr<MenuItem> item = runtime::LoadField<Ptr<MenuItem>>(menu, offsetof(PullDownMenu, items));
  for (uint8_t k = 1; k < index; ++k) item = NextItem(item);
  return item;
}

template <typename T>
Ptr<T> NewRecord() {
  return Ptr<T>{runtime::HeapNew(sizeof(T))};
}

// A new record of a list built last to first: `record` stored, and `next` (its next) linked back
// to it. (`next` comes apart from the packed record, whose fields may lie unaligned.)
template <typename T>
Ptr<T> NewLinked(const T& record, Ptr<T> next) {
  const Ptr<T> made = NewRecord<T>();
  runtime::Store(made, record);
  if (!next.IsNil()) runtime::StoreField(next, offsetof(T, prev), made);
  return made;
}

}  // namespace

bool IsPullDownKey(uint8_t key) {
  switch (key) {
    case scan::kEscape:
    case scan::kEnter:
    case scan::kUp:
    case scan::kPageUp:
    case scan::kLeft:
    case scan::kRight:
    case scan::kDown:
    case scan::kPageDown: return true;
    default: return false;
  }
}

bool IsPullDownExitKey(uint8_t key) {
  return key == scan::kEscape || key == scan::kEnter || key == scan::kLeft || key == scan::kRight;
}

bool IsMenuBarEndKey(uint8_t key) { return key == scan::kEscape || key == scan::kEnter; }

Ptr<MenuItem> MakeMenuItem(const PString& name, uint8_t command, Ptr<MenuItem> next) {
  return NewLinked(MenuItem{name, command, Ptr<MenuItem>::Nil(), next}, next);
}

Ptr<PullDownMenu> MakePullDownMenu(const PString& title, Ptr<MenuItem> items,
                                   Ptr<PullDownMenu> next) {
  return NewLinked(PullDownMenu{title, items, Ptr<PullDownMenu>::Nil(), next}, next);
}

Ptr<MenuBar> MakeMenuBar(Ptr<PullDownMenu> menus) {
  const Ptr<MenuBar> bar = NewRecord<MenuBar>();
  runtime::Store(bar, MenuBar{menus});
  return bar;
}

uint8_t ReadMenuKey() {
  for (;;) {
    const uint8_t noted = machine::InPort(machine::port::kKeyboardData);
    FlushKeyboardBuffer();
    while (machine::InPort(machine::port::kKeyboardData) == noted) {
    }
    // A key is only seen when the byte changes: an unprefixed auto-repeat is not a new key.
    const uint8_t key = machine::InPort(machine::port::kKeyboardData);
    if (IsPullDownKey(key)) return key;
  }
}

uint8_t RunPullDown(uint8_t left, uint8_t top, const MenuStyle& style, Ptr<PullDownMenu> menu,
                    uint8_t& command) {
  const Ptr<MenuItem> items =
      runtime::LoadField<Ptr<MenuItem>>(menu, offsetof(PullDownMenu, items));
  uint8_t n = 0;
  uint8_t longest = 0;
  for (Ptr<MenuItem> item = items; !item.IsNil(); item = NextItem(item)) {
    ++n;
    const uint8_t length =
        runtime::LoadField<uint8_t>(item, offsetof(MenuItem, name) + offsetof(PString, length));
    if (length > longest) longest = length;
  }
  OpenWindow(left, top, static_cast<uint8_t>(left + longest + 3), static_cast<uint8_t>(top + n + 1),
             {style.boxBg, style.boxFrameFg, 0}, runtime::PStr(""), kStandardFrame);
  const uint8_t itemAttr = static_cast<uint8_t>(style.boxBg * 16 + style.boxItemFg);
  uint8_t k = 1;
  for (Ptr<MenuItem> item = items; !item.IsNil(); item = NextItem(item), ++k) {
    PutHotText(static_cast<uint8_t>(left + 2), static_cast<uint8_t>(top + k), itemAttr, 0x00,
               runtime::LoadField<PString>(item, offsetof(MenuItem, name)));
  }

  uint8_t selection = 1;
  uint8_t previous = 1;
  for (;;) {
    SetAttrRun(left, static_cast<uint8_t>(top + selection), style.selectAttr,
               static_cast<uint8_t>(longest + 2));
    const uint8_t key = ReadMenuKey();
    switch (key) {
      case scan::kEnter:
        command = runtime::LoadField<uint8_t>(ItemAt(menu, selection), offsetof(MenuItem, command));
        break;
      case scan::kUp: selection = selection == 1 ? n : static_cast<uint8_t>(selection - 1); break;
      case scan::kDown: selection = selection == n ? 1 : static_cast<uint8_t>(selection + 1); break;
      case scan::kPageUp: selection = 1; break;
      case scan::kPageDown: selection = n; break;
      default: break;
    }
    SetAttrRun(left, static_cast<uint8_t>(top + previous), itemAttr,
               static_cast<uint8_t>(longest + 2));
    previous = selection;
    if (IsPullDownExitKey(key)) return key;
  }
}

uint8_t RunMenuBar(const MenuStyle& style, uint8_t row, bool saveRow, Ptr<MenuBar> bar) {
  machine::FarPtr savedRow = machine::kNullFar;
  if (saveRow) savedRow = SaveRow(row);
  ClearRect(0, row, 80, row, style.barAttr);

  const Ptr<PullDownMenu> first = runtime::Load(bar).menus;
  Ptr<PullDownMenu> last = first;
  uint8_t lastStart = 2;
  uint8_t start = 2;
  for (Ptr<PullDownMenu> menu = first; !menu.IsNil(); menu = NextMenu(menu)) {
    const PString title = runtime::LoadField<PString>(menu, offsetof(PullDownMenu, title));
    PutHotText(start, row, style.barAttr, style.barHotAttr, title);
    last = menu;
    lastStart = start;
    start = static_cast<uint8_t>(start + title.length + 2);
  }

  // A title's run is its cells plus one on each side; its box's left frame is the run's first
  // cell.
  auto paintRun = [row](uint8_t titleStart, Ptr<PullDownMenu> menu, uint8_t attr) {
    SetAttrRun(static_cast<uint8_t>(titleStart - 2), row, attr,
               static_cast<uint8_t>(TitleLength(menu) + 2));
  };

  uint8_t key = 0;
  uint8_t command = 0;
  Ptr<PullDownMenu> current = first;
  uint8_t currentStart = 2;
  do {
    paintRun(currentStart, current, style.barAttr);
    if (key == scan::kRight) {
      const Ptr<PullDownMenu> next = NextMenu(current);
      if (next.IsNil()) {
        current = first;
        currentStart = 2;
      } else {
        currentStart = static_cast<uint8_t>(currentStart + TitleLength(current) + 2);
        current = next;
      }
    } else if (key == scan::kLeft) {
      const Ptr<PullDownMenu> prev = PrevMenu(current);
      if (prev.IsNil()) {
        current = last;
        currentStart = lastStart;
      } else {
        currentStart = static_cast<uint8_t>(currentStart - TitleLength(prev) - 2);
        current = prev;
      }
    }
    paintRun(currentStart, current, style.selectAttr);
    if (!IsMenuBarEndKey(key)) {
      key = RunPullDown(static_cast<uint8_t>(currentStart - 1), static_cast<uint8_t>(row + 1),
                        style, current, command);
      CloseWindow();
    }
  } while (!IsMenuBarEndKey(key));
  // The title the bar was left on keeps a mark of its own: blue on black.
  paintRun(currentStart, current, 0x01);

  const uint8_t result = key == scan::kEnter ? command : scan::kEscape;
  if (saveRow) RestoreRow(row, savedRow);
  return result;
}

}  // namespace screen
