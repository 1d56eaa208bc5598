#include "app/demo.h"

namespace app {

// Not written yet: the demo returns at once.
void RunDemo() {}

}  // namespace app
