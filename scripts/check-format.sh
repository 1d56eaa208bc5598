#!/usr/bin/env bash
# Checks that every C++ file of the tree follows .clang-format; with --fix, formats them in
# place instead. clang-format 14 by name: other versions lay out some lines otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
format=clang-format-14
mapfile -t files < <(find src tests bench fuzz tools -name '*.cpp' -o -name '*.h' | sort)
if [[ ${1:-} == --fix ]]; then
  "$format" -i "${files[@]}"
  exit 0
fi
if ! "$format" --dry-run --Werror "${files[@]}"; then
  echo "Not formatted as .clang-format says; scripts/check-format.sh --fix formats them." >&2
  exit 1
fi
