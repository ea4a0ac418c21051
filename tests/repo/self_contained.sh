#!/usr/bin/env bash
# The repository stands on its own: no tracked file may reach for a path
# beside or above the checkout, or for a folder of one particular machine.
# A clone in an empty folder must build, test and demo with nothing around it.
set -euo pipefail
cd "${QUORVANE_SOURCE_DIR:-$(dirname "$0")/../..}"

self="tests/repo/self_contained.sh"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files --cached --others --exclude-standard | grep -v -x -F "$self")
else
  mapfile -t files < <(find . -path ./build -prune -o -path ./.git -prune -o -type f -print |
    sed 's#^\./##' | grep -v -x -F "$self")
fi

# Paths outside the tree: the reference folder beside the clone, the
# workplace's absolute folders, and walking up from the sources to a parent.
patterns=(
  '\.\./shared'
  '/w[o]rk/'   # this workplace's folders
  'SOURCE_DIR[}]?/\.\.'
  '\.\./\.\./\.\.'
)
found=0
for p in "${patterns[@]}"; do
  if hits=$(printf '%s\0' "${files[@]}" | xargs -0 grep -n -I -E -- "$p" 2>/dev/null); then
    echo "these lines reach outside the repository ($p):"
    echo "$hits" | sed 's/^/  /'
    found=1
  fi
done
[ "$found" -eq 0 ] || exit 1
echo "repository is self-contained: ${#files[@]} files checked"
