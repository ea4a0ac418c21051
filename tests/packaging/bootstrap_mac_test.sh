#!/usr/bin/env bash
# scripts/bootstrap on a Mac, with stand-ins for uname, xcode-select and
# brew: it installs only the missing formulae with Homebrew, never touches
# apt, and stops with one sentence naming the fix when Xcode's tools or
# Homebrew are missing or Qt is too old.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
tools="$repo/tests/packaging"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export BREW_LOG="$work/brew.log"
passed=0 failed=0

all="cmake ninja pkg-config ccache icu4c@76 uriparser nlohmann-json googletest google-benchmark qt bash"
# name | brew on PATH | xcode | installed formulae | Qt | exit | output has | brew install args
cases=(
  "all there|yes||$all|6.7.2|0||"
  "Qt 6.10 is newer than 6.4|yes||$all|6.10.0|0||"
  "Qt 7|yes||$all|7.0.1|0||"
  "missing formulae installed|yes||cmake pkg-config ccache icu4c uriparser nlohmann-json googletest google-benchmark bash|6.7.2|0|brew install ninja qt|install --quiet ninja qt"
  "no command-line tools|yes|none|$all|6.7.2|1|xcode-select --install|"
  "no Homebrew|no||$all|6.7.2|1|Homebrew is missing|"
  "old Qt|yes||$all|6.2.4|1|brew upgrade qt|"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name with_brew xcode formulae qt want_rc want_out want_install <<<"$c"
  : >"$BREW_LOG"
  path="$tools/tools-mac-build:/usr/bin:/bin"
  [ "$with_brew" = yes ] && path="$tools/tools-brew:$path"
  rc=0
  out=$(PATH="$path" FAKE_NO_XCODE="$xcode" FAKE_BREW_FORMULAE="$formulae" FAKE_QT_VERSION="$qt" \
    bash "$repo/scripts/bootstrap" 2>&1) || rc=$?
  ok=1
  [ "$rc" = "$want_rc" ] || ok=0
  case "$out" in *"$want_out"*) ;; *) ok=0 ;; esac
  [ -n "$want_out" ] || [ -z "$out" ] || ok=0
  [ "$(cat "$BREW_LOG")" = "$want_install" ] || ok=0
  case "$out" in *apt*|*dpkg*) ok=0 ;; esac
  if [ "$ok" = 1 ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: $name: exit $rc, output [$out], brew [$(cat "$BREW_LOG")]" >&2
  fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
