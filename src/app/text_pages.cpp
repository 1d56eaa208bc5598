#include "app/text_pages.h"

namespace app {

// Not written yet: the pages return at once.
void ShowVersionPage() {}
void ShowAboutPage() {}

}  // namespace app
