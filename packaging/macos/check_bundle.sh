#!/usr/bin/env bash
# Checks that a built Quorvane.app stands on its own (macOS only): Qt's
# frameworks and the plugins it needs are inside, no binary in it loads a
# library from Homebrew's folders, and its ad-hoc signature verifies.
#
#   packaging/macos/check_bundle.sh build/release/app/Quorvane.app
set -euo pipefail
app=${1:?usage: check_bundle.sh Quorvane.app}

fail=0
problem() { echo "check_bundle: $*" >&2; fail=1; }

for fw in QtCore QtGui QtWidgets QtSvg; do
  [ -d "$app/Contents/Frameworks/$fw.framework" ] || problem "$fw.framework is not inside the bundle"
done
for plugin in platforms/libqcocoa.dylib imageformats/libqsvg.dylib; do
  [ -f "$app/Contents/PlugIns/$plugin" ] || problem "the plugin $plugin is not inside the bundle"
done

# Every Mach-O file: executables, frameworks, plugins.
while IFS= read -r f; do
  case "$(file -b "$f")" in
    Mach-O*)
      if deps=$(otool -L "$f" | tail -n +2 | grep -E '(/opt/homebrew|/usr/local)/'); then
        problem "$f loads from outside the bundle:"
        echo "$deps" >&2
      fi
      ;;
  esac
done < <(find "$app/Contents" -type f \( -perm -u+x -o -name '*.dylib' \))

codesign --verify --deep --strict "$app" || problem "the bundle's signature does not verify"
[ "$fail" -eq 0 ] || exit 1
echo "check_bundle: $app is self-contained and signed"
