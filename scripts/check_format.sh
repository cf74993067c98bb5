#!/usr/bin/env bash
# Fails when a C++ file of src/, sdk/ or bench/ differs from what .clang-format makes of it, and lists
# those files. The formatter is the one pinned in tests/requirements.txt, so every machine agrees.
set -euo pipefail
cd "$(dirname "$0")/.."
fmt=${CLANG_FORMAT:-.venv/bin/clang-format}
if ! "$fmt" --version >/dev/null 2>&1; then
  echo "check_format.sh: no formatter at $fmt (pip install -r tests/requirements.txt into .venv)" >&2
  exit 2
fi
mapfile -t files < <(git ls-files 'src/*.cpp' 'src/*.h' 'sdk/*.cpp' 'sdk/*.h' 'sdk/*.inc' 'bench/*.cpp' 'bench/*.h')
bad=()
for f in "${files[@]}"; do
  "$fmt" --dry-run --Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
if [ ${#bad[@]} -gt 0 ]; then
  printf 'check_format.sh: %d of %d files differ from .clang-format (run: %s -i FILE):\n' "${#bad[@]}" "${#files[@]}" "$fmt"
  printf '  %s\n' "${bad[@]}"
  exit 1
fi
echo "check_format.sh: ${#files[@]} files formatted"
