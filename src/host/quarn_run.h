// One run of `quarn`: the command line, the virtual PC, its front-end and sink, the program.
#pragma once

namespace host {

// Returns the process's exit code. The user's terminal is as it was found when this returns.
int RunQuarn(int argc, const char* const* argv);

}  // namespace host
