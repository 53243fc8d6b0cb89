#!/usr/bin/env bash
# The C++ sources follow .clang-format: names each file that clang-format would change.
#   tests/format.sh SOURCE_DIR        (clang-format -i FILE formats one)
set -uo pipefail
cd "$1" || exit 2
if ! command -v clang-format >/dev/null; then
  echo "FAIL clang-format is missing (scripts/setup.sh installs it)"
  exit 1
fi
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files --cached --others --exclude-standard '*.cpp' '*.h')
else
  mapfile -t files < <(find . \( -name 'build*' -o -name node_modules -o -name .git \) -prune -o \
                              \( -name '*.cpp' -o -name '*.h' \) -print)
fi
unformatted=$(clang-format --dry-run "${files[@]}" 2>&1 | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: warning:.*/\1/p' |
              sort -u)
if [ -n "$unformatted" ]; then
  echo "not formatted as .clang-format says (clang-format -i FILE):"
  printf '  %s\n' $unformatted
  exit 1
fi
echo "format: ${#files[@]} files as .clang-format says"
