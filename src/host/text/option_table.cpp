/*
 * Formats an option table as help text, and searches the same kind of table for an option whose
 * required value is absent, judging by the form's spelling alone.
 */
#include "host/text/option_table.h"

namespace host {

std::string OptionLines(std::span<const OptionHelp> options, size_t column) {
  std::string text;
  for (const OptionHelp& option : options) {
    text += "  ";
    text += option.form;
    std::string_view meaning = option.meaning;
    if (meaning.empty()) {
      text += '\n';
      continue;
    }
    size_t at = 2 + option.form.size();
    // At least two spaces part form and meaning, which also keeps `column - at` from wrapping: at
    // column 16, "--keys=PATH" ends at 13 and gets 3.
    if (at + 2 > column) {
      text += '\n';
      at = 0;
    }
    for (;;) {
      const size_t end = meaning.find('\n');
      text.append(column - at, ' ');
      text += meaning.substr(0, end);
      text += '\n';
      if (end == std::string_view::npos) break;
      meaning.remove_prefix(end + 1);
      at = 0;
    }
  }
  return text;
}

std::string_view FormNeedingValue(std::span<const OptionHelp> options, std::string_view arg) {
  for (const OptionHelp& option : options) {
    const size_t equals = option.form.find('=');
    // An optional value, as in "--normalize[=DB]", has '[' before its '='; testing for 0 first
    // keeps the index in range.
    if (equals == std::string_view::npos || equals == 0 || option.form[equals - 1] == '[') continue;
    if (arg == option.form.substr(0, equals) || arg == option.form.substr(0, equals + 1))
      return option.form;
  }
  return {};
}

}  // namespace host
