// Text from a user's file, made fit to show in a message: what the terminal would take for a
// command (control bytes, escape sequences, bytes that are no UTF-8) shows as \xNN instead, and
// a long text is cut.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace host {

// At most `limit` characters of `text`, then "…" when there was more.
std::string Quoted(std::string_view text, size_t limit = 60);

}  // namespace host
