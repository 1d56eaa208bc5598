// The program's first command-line argument.
#pragma once

#include "runtime/pstring.h"

namespace app {

// The first word of the command tail; words are separated by spaces and control characters
// (bytes up to 20h). Empty when there is none.
runtime::PString FirstArgument();

}  // namespace app
