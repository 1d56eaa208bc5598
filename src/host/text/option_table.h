// A command's options as its --help lists them, kept in one table so that the help and the
// parser's word for an option given without its value cannot come to disagree.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace host {

struct OptionHelp {
  // As the user writes it: "--keys=PATH" takes a value, "--normalize[=DB]" may go without.
  std::string_view form;
  // Its lines, separated by '\n'; may be empty.
  std::string_view meaning;
};

// The options' lines of a --help: each form indented by two, its meaning from `column` on,
// beside the form where that leaves room, else from the next line.
std::string OptionLines(std::span<const OptionHelp> options, size_t column);

// The form of the option that `arg` names without the value it needs ("--keys" or "--keys="),
// or empty when `arg` is not such an option.
std::string_view FormNeedingValue(std::span<const OptionHelp> options, std::string_view arg);

}  // namespace host
