// How long a sound quarn can load: the program's own start-up, run on a virtual PC, and then
// the loader's own measure of what the heap left over can take.
#pragma once

#include <cstdint>

namespace prep {

// The largest file, in bytes (samples), that quarn loads; the same at every divisor.
int32_t LargestLoadableFile();

}  // namespace prep
