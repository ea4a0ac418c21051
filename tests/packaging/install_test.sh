#!/usr/bin/env bash
# scripts/install-macos and scripts/uninstall-macos against a temporary root
# with stand-ins for launchctl, plutil, sw_vers, id, dscl, sudo and sleep
# (tests/packaging/tools): what lands where with which owner and mode (the
# libraries beside the helper, the helper's log and its rotation rule
# included), folders of ours taken over or refused as links, the launchd
# job, the launchctl sequence and its waits (a once disabled job enabled
# before its bootstrap), idempotence, and an uninstall that refuses without
# confirmation, keeps everything when the helper cannot be stopped or left
# a tunnel, removes the user's log folder and the app's login agent only
# as that user, lifts a block left behind (a reference pf no longer holds
# counts as released), keeps or
# removes the profile and the records of DNS left behind on the admin's
# word, and otherwise leaves the root as it was before the install.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: installing root-owned files needs root" >&2
  exit 77
fi
: "${QUORVANE_BIN:?the built quorvane}"

export QUORVANE_TEST_TOOLS="$here/tools"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"  # the served user reaches their home folder inside
export LAUNCHCTL_LOG="$work/launchctl.log"
export SLEEP_LOG="$work/sleep.log"
root="$work/root"
app_dir="/Library/Application Support/Quorvane"
log_dir=/Library/Logs/Quorvane
plist="$root/Library/LaunchDaemons/com.quorvane.helper.plist"
rotation="$root/etc/newsyslog.d/com.quorvane.helper.conf"
passed=0 failed=0

fail() { echo "FAIL: $*" >&2; failed=$((failed + 1)); }
check() {  # check WHAT ACTUAL EXPECTED
  if [ "$2" = "$3" ]; then passed=$((passed + 1)); else fail "$1: expected [$3], got [$2]"; fi
}

# A Mac's folders, and the engine and its tool: any executables will do.
mkdir -p "$work/engine" "$root/Users/alice/Library/Logs" "$root/Users/alice/Library/LaunchAgents" "$root/var/run" "$root/Applications" "$root/usr" \
  "$root/Library/Application Support" "$root/Library/LaunchDaemons" "$root/Library/Logs" "$root/etc/newsyslog.d"
printf '#!/bin/sh\nexit 0\n' >"$work/engine/amneziawg-go"
printf '#!/bin/sh\nexit 0\n' >"$work/engine/awg"
chmod 755 "$work/engine/amneziawg-go" "$work/engine/awg"
chmod 775 "$root/Applications"  # root:admin 0775 on a Mac: admins install apps
chown -R 501:501 "$root/Users/alice"
mkdir -p "$work/Quorvane.app/Contents/MacOS" "$work/Quorvane.app/Contents/Frameworks/QtCore.framework"
echo app >"$work/Quorvane.app/Contents/MacOS/Quorvane"
cp "$repo/tests/sandbox/profile.conf" "$work/profile.conf"
# The helper as a Mac's build leaves it: the library it loads from its own
# folder beside it.
mkdir "$work/build"
cp "$QUORVANE_BIN" "$work/build/quorvane"
echo "a library" >"$work/build/liburiparser.1.dylib"
helper="$work/build/quorvane"
chmod 644 "$work/profile.conf"  # as downloaded: the install makes it private

# Every file and folder under the root: path, mode, owner, group, content.
tree() {
  (cd "$root" && find . -printf '%p %m %U %G\n' | sort && find . -type f -exec sha256sum {} + | sort)
}

install_it() {
  "$repo/scripts/install-macos" --root "$root" --engine "$work/engine" --profile "$work/profile.conf" \
    --helper "$helper" --user alice --app "$work/Quorvane.app"
}
# As run by root itself: the served user comes from the installed job.
uninstall_it() { env -u SUDO_USER "$repo/scripts/uninstall-macos" --root "$root"; }

before=$(tree)
# The app's activity log, written once the app has run.
app_log() {  # app_log HOME: the app's activity log, as the app writes it
  mkdir -p "$root$1/Library/Logs/Quorvane"
  echo "2026-12-15T10:00:00Z connect" >"$root$1/Library/Logs/Quorvane/app.log"
  chown -R 501:501 "$root$1/Library"
}
app_log /Users/alice

# Install.
: >"$LAUNCHCTL_LOG"
out=$(LAUNCHCTL_BOOTOUT=not-loaded install_it 2>&1) || fail "install: $out"
check "launchctl sequence" "$(cat "$LAUNCHCTL_LOG")" "bootout system/com.quorvane.helper
enable system/com.quorvane.helper
bootstrap system $plist
kickstart system/com.quorvane.helper"
for f in bin/quorvane bin/amneziawg-go bin/awg; do
  check "$f mode" "$(stat -c '%a %u %g' "$root$app_dir/$f")" "755 0 0"
done
check "helper copied" "$(cmp -s "$QUORVANE_BIN" "$root$app_dir/bin/quorvane" && echo same)" same
check "library beside the helper" "$(stat -c '%a %u %g' "$root$app_dir/bin/liburiparser.1.dylib")" "644 0 0"
check "library copied" "$(cat "$root$app_dir/bin/liburiparser.1.dylib")" "a library"
for d in "$app_dir" "$app_dir/bin" "$log_dir"; do
  check "$d" "$(stat -c '%a %u %g' "$root$d")" "755 0 0"
done
check "helper's log" "$(stat -c '%a %u %g %s' "$root$log_dir/helper.log")" "644 0 0 0"
check "rotation rule" "$(stat -c '%a %u %g' "$rotation")" "644 0 0"
check "rotation rule content" "$(grep -v '^#' "$rotation" | tr -s ' \t' ' ')" \
  "/Library/Logs/Quorvane/helper.log root:wheel 644 3 1024 * N"
# The command line on the shell's path, its manual page and completion; the
# folders under /usr/local it needed were made root's and written down.
check "command link" "$(stat -c '%u %g' "$root/usr/local/bin/quorvane") $(readlink "$root/usr/local/bin/quorvane")" \
  "0 0 /Library/Application Support/Quorvane/bin/quorvane"
for f in share/man/man1/quorvane.1 share/zsh/site-functions/_quorvane; do
  check "$f" "$(stat -c '%a %u %g' "$root/usr/local/$f")" "644 0 0"
done
check "/usr/local/bin" "$(stat -c '%a %u %g' "$root/usr/local/bin")" "755 0 0"
check "folders made under /usr/local" "$(sort "$root$app_dir/usr-local-folders" | tr '\n' ' ')" \
  "/usr/local /usr/local/bin /usr/local/share /usr/local/share/man /usr/local/share/man/man1 /usr/local/share/zsh /usr/local/share/zsh/site-functions "
check "profile" "$(stat -c '%a %u %g' "$root$app_dir/profile.conf")" "600 0 0"
check "guide" "$(stat -c '%a %u %g' "$root$app_dir/SETUP_MAC.md")" "644 0 0"
check "plist" "$(stat -c '%a %u %g' "$plist")" "644 0 0"
check "app" "$(cat "$root/Applications/Quorvane.app/Contents/MacOS/Quorvane")" app
check "/Applications left as it was" "$(stat -c '%a' "$root/Applications")" 775
check "plist content" "$(python3 - "$plist" <<'PY'
import plistlib, sys
p = plistlib.load(open(sys.argv[1], "rb"))
print(p["Label"], p["ProgramArguments"], p["RunAtLoad"], p["KeepAlive"], p["ExitTimeOut"] >= 60,
      "OnDemand" in p or "inetdCompatibility" in p, p["StandardOutPath"], p["StandardErrorPath"])
PY
)" "com.quorvane.helper ['/Library/Application Support/Quorvane/bin/quorvane', 'serve', '501'] True {'SuccessfulExit': False} True False /Library/Logs/Quorvane/helper.log /Library/Logs/Quorvane/helper.log"
check "the template parses as it is" \
  "$(python3 -c 'import plistlib,sys; print(plistlib.load(open(sys.argv[1],"rb"))["ProgramArguments"][2])' \
    "$repo/packaging/macos/com.quorvane.helper.plist.in")" "@OWNER_UID@"

# Again: the same tree, the older job stopped first, what the helper wrote
# in its log kept.
echo "quorvane: a line of the helper" >>"$root$log_dir/helper.log"
installed=$(tree)
: >"$LAUNCHCTL_LOG"
out=$(install_it 2>&1) || fail "second install: $out"
check "second install: same files" "$(tree)" "$installed"
check "second install: older job stopped" "$(head -n 1 "$LAUNCHCTL_LOG")" "bootout system/com.quorvane.helper"
expect_in() { case "$2" in *"$3"*) passed=$((passed + 1)) ;; *) fail "$1: [$2] lacks [$3]" ;; esac; }
expect_in "install says what it did" "$out" "установлен профиль"

# Refusals of the install change nothing.
printf '[Interface]\nPrivateKey = nonsense\n' >"$work/bad.conf"
: >"$LAUNCHCTL_LOG"
out=$("$repo/scripts/install-macos" --root "$root" --engine "$work/engine" --profile "$work/bad.conf" \
  --helper "$helper" --user alice 2>&1) && fail "a broken profile was installed"
expect_in "broken profile" "$out" "профиль не прошёл проверку"
check "broken profile: nothing changed" "$(tree)" "$installed"
check "broken profile: launchctl untouched" "$(cat "$LAUNCHCTL_LOG")" ""
out=$(FAKE_EUID=501 install_it 2>&1) && fail "installed without root"
expect_in "not root" "$out" "нужны права root"
mkdir -p "$work/Unbundled.app/Contents/MacOS"
out=$("$repo/scripts/install-macos" --root "$root" --engine "$work/engine" --profile "$work/profile.conf" \
  --helper "$helper" --user alice --app "$work/Unbundled.app" 2>&1) && fail "an app without its Qt was installed"
expect_in "app without Qt" "$out" "нет Qt"
check "app without Qt: nothing changed" "$(tree)" "$installed"
out=$(LAUNCHCTL_BOOTOUT=fail install_it 2>&1) && fail "installed over a job that could not be stopped"
expect_in "old job stuck" "$out" "не удалось остановить прежний helper"
check "old job stuck: nothing changed" "$(tree)" "$installed"

# Folders of ours that another user made, or opened to everyone, are taken
# over: they end root:wheel 0755 as a fresh install leaves them, and so
# does the log.
chown 501:501 "$root$app_dir" "$root$log_dir" "$root$log_dir/helper.log"
chmod 777 "$root$app_dir/bin" "$root$log_dir"
chmod 666 "$root$log_dir/helper.log"
out=$(install_it 2>&1) || fail "install over folders of another user: $out"
check "folders taken over" "$(tree)" "$installed"

# A symbolic link in place of a folder of ours or of the log, or a second
# name of another file as the log, stops the install before anything
# changes, and nothing is written or set where it leads.
mkdir "$work/elsewhere"
chown 501:501 "$work/elsewhere"
echo "another file" >"$work/another"
chmod 600 "$work/another"
led_to() { (cd "$work" && find elsewhere another -printf '%p %m %U\n' && cat another); }
while IFS='|' read -r path link why; do
  mv "$root$path" "$work/aside"
  case "$link" in
    symbolic) ln -s "$work/elsewhere" "$root$path" ;;
    hard) ln "$work/another" "$root$path" ;;
  esac
  linked=$(tree) before_link=$(led_to)
  : >"$LAUNCHCTL_LOG"
  out=$(install_it 2>&1 </dev/null) && fail "installed over a $link link at $path"
  expect_in "$link link at $path: refused" "$out" "$root$path — $why"
  expect_in "$link link at $path: refused at once" "$out" "ничего не изменено"
  check "$link link at $path: nothing changed" "$(tree)" "$linked"
  check "$link link at $path: nothing where it leads" "$(led_to)" "$before_link"
  check "$link link at $path: launchctl untouched" "$(cat "$LAUNCHCTL_LOG")" ""
  rm "$root$path"
  mv "$work/aside" "$root$path"
done <<TABLE
$app_dir|symbolic|символическая ссылка, а не папка
$app_dir/bin|symbolic|символическая ссылка, а не папка
$log_dir|symbolic|символическая ссылка, а не папка
$log_dir/helper.log|symbolic|не обычный файл журнала
$log_dir/helper.log|hard|не обычный файл журнала
TABLE
check "links: root as installed" "$(tree)" "$installed"

# A job once disabled: launchd refuses to bootstrap it (so does the
# stand-in, as it does a job definition others can write), and the
# install enables it first.
"$QUORVANE_TEST_TOOLS/launchctl" disable system/com.quorvane.helper
out=$("$QUORVANE_TEST_TOOLS/launchctl" bootstrap system "$plist" 2>&1) && fail "a disabled job was bootstrapped"
check "disabled job: bootstrap refused" "$out" "Bootstrap failed: 5: Input/output error"
install -m 0666 "$plist" "$work/open.plist"
"$QUORVANE_TEST_TOOLS/launchctl" bootstrap system "$work/open.plist" 2>/dev/null &&
  fail "a job definition others can write was bootstrapped"
: >"$LAUNCHCTL_LOG"
out=$(install_it 2>&1) || fail "install of a disabled job: $out"
check "disabled job: enabled, then bootstrapped" "$(cat "$LAUNCHCTL_LOG")" "bootout system/com.quorvane.helper
print system/com.quorvane.helper
enable system/com.quorvane.helper
bootstrap system $plist
kickstart system/com.quorvane.helper"
check "disabled job: no longer disabled" "$(cat "$LAUNCHCTL_LOG.disabled")" ""

# A helper with no library beside it: the one of the older build goes.
mkdir "$work/build-nolib"
cp "$QUORVANE_BIN" "$work/build-nolib/quorvane"
out=$(helper="$work/build-nolib/quorvane" install_it 2>&1) || fail "install of a helper without a library: $out"
check "no library: bin/" "$(cd "$root$app_dir/bin" && echo *)" "amneziawg-go awg quorvane"
out=$(install_it 2>&1) || fail "install with the library again: $out"
check "library again: root as installed" "$(tree)" "$installed"

# Uninstall without confirmation: nothing happens.
for answer in "" "n" "нет"; do
  : >"$LAUNCHCTL_LOG"
  out=$(uninstall_it <<<"$answer" 2>&1) && fail "uninstall went on without confirmation ($answer)"
  expect_in "refused ($answer)" "$out" "удаление отменено"
  check "refused ($answer): launchctl untouched" "$(cat "$LAUNCHCTL_LOG")" ""
  check "refused ($answer): nothing removed" "$(tree)" "$installed"
done
for path in "$plist" "$root$log_dir" "$rotation"; do expect_in "uninstall lists what goes" "$out" "$path"; done

# A job definition the uninstall cannot read a user from (damaged by hand)
# does not stop it before it asks.
cp "$plist" "$work/plist.kept"
echo "not a property list" >"$plist"
out=$(uninstall_it <<<"n" 2>&1) && fail "uninstall went on without confirmation (damaged job)"
expect_in "damaged job: asked" "$out" "удаление отменено"
cp "$work/plist.kept" "$plist"

# The helper cannot be stopped: the job definition and everything else stay.
out=$(LAUNCHCTL_BOOTOUT=fail uninstall_it <<<"y" 2>&1) && fail "uninstall went on after a failed bootout"
expect_in "bootout failed" "$out" "ничего не удалено"
check "bootout failed: nothing removed" "$(tree)" "$installed"

# The helper stopped but a tunnel is still journalled: it is started again
# to restore the network, nothing is removed. The job had been disabled:
# it is enabled first.
echo '{}' >"$root/var/run/quorvane-state.json"
"$QUORVANE_TEST_TOOLS/launchctl" disable system/com.quorvane.helper
: >"$LAUNCHCTL_LOG"
out=$(uninstall_it <<<"y" 2>&1) && fail "uninstall went on with a tunnel left"
check "tunnel left: job started again" "$(cat "$LAUNCHCTL_LOG")" "bootout system/com.quorvane.helper
print system/com.quorvane.helper
enable system/com.quorvane.helper
bootstrap system $plist"
expect_in "tunnel left: started again" "$out" "он запущен снова для восстановления"
rm "$root/var/run/quorvane-state.json"
check "tunnel left: nothing removed" "$(tree)" "$installed"

# Only the record of the DNS to put back is left (the only copy of the
# user's DNS servers of before): the same, it is kept and the helper started.
echo '{}' >"$root$app_dir/dns-restore.json"
: >"$LAUNCHCTL_LOG"
out=$(uninstall_it <<<"y" 2>&1) && fail "uninstall went on with a DNS record left"
check "DNS record left: job started again" "$(cat "$LAUNCHCTL_LOG")" "bootout system/com.quorvane.helper
print system/com.quorvane.helper
enable system/com.quorvane.helper
bootstrap system $plist"
check "DNS record left: record kept" "$(cat "$root$app_dir/dns-restore.json")" "{}"
rm "$root$app_dir/dns-restore.json"
check "DNS record left: nothing removed" "$(tree)" "$installed"

# launchctl's timing: bootout answers "in progress" while the helper still
# puts the network back, and bootstrap fails with an I/O error for a while
# after. The uninstall waits for the job to end before it looks for a
# tunnel, then starts the helper again once launchctl lets it.
echo '{}' >"$root/var/run/quorvane-state.json"
echo 3 >"$LAUNCHCTL_LOG.stopping"
echo 2 >"$LAUNCHCTL_LOG.eio"
: >"$LAUNCHCTL_LOG"
: >"$SLEEP_LOG"
out=$(LAUNCHCTL_BOOTOUT=in-progress uninstall_it <<<"y" 2>&1) && fail "uninstall went on with a tunnel left"
check "in progress: waited, then started again" "$(cat "$LAUNCHCTL_LOG")" "bootout system/com.quorvane.helper
print system/com.quorvane.helper
print system/com.quorvane.helper
print system/com.quorvane.helper
print system/com.quorvane.helper
enable system/com.quorvane.helper
bootstrap system $plist
bootstrap system $plist
bootstrap system $plist"
check "in progress: pauses" "$(wc -l <"$SLEEP_LOG")" 5
expect_in "in progress: started again" "$out" "он запущен снова для восстановления"
# The helper cannot be started again: said so, not that it was.
echo 50 >"$LAUNCHCTL_LOG.eio"
out=$(uninstall_it <<<"y" 2>&1) && fail "uninstall went on with a tunnel left"
expect_in "no restart: said so" "$out" "не запустился снова: Bootstrap failed: 5: Input/output error"
check "no restart: ten attempts" "$(grep -c '^bootstrap' "$LAUNCHCTL_LOG")" 13
# A job that never ends: the wait gives up after its ExitTimeOut and a margin.
echo 1000 >"$LAUNCHCTL_LOG.stopping"
: >"$SLEEP_LOG"
out=$(LAUNCHCTL_BOOTOUT=in-progress uninstall_it <<<"y" 2>&1) && fail "uninstall went on while the helper was stopping"
expect_in "never ends" "$out" "не удалось остановить helper: задание com.quorvane.helper не остановилось за 210 с"
check "never ends: pauses" "$(wc -l <"$SLEEP_LOG")" 210
rm -f "$root/var/run/quorvane-state.json" "$LAUNCHCTL_LOG.stopping" "$LAUNCHCTL_LOG.eio"
check "launchctl timing: nothing removed" "$(tree)" "$installed"

# The user pointed ~/Library/Logs at the install folder's parent, so that
# its "Quorvane" is the install folder: the uninstall removes the log
# folder as the user, who cannot touch root's files, and the kept profile
# is still there.
mv "$root/Users/alice/Library/Logs" "$work/logs-aside"
ln -s "$root/Library/Application Support" "$root/Users/alice/Library/Logs"
chown -h 501:501 "$root/Users/alice/Library/Logs"
out=$(LAUNCHCTL_BOOTOUT=not-loaded uninstall_it <<<$'y\nn' 2>&1) || fail "uninstall with a linked log folder: $out"
check "linked logs: profile kept" "$(stat -c '%a %u' "$root$app_dir/profile.conf" 2>&1)" "600 0"
expect_in "linked logs: said so" "$out" "не удалена"
expect_in "linked logs: profile kept, said so" "$out" "профиль оставлен"
rm "$root/Users/alice/Library/Logs"
mv "$work/logs-aside" "$root/Users/alice/Library/Logs"
install_it >/dev/null 2>&1 || fail "reinstall after the linked logs"

# Confirmed, profile kept on the second question, and the records of DNS
# the helper set aside as damaged (or never finished writing) on a third:
# each is named, before and after.
records=("$root$app_dir/dns-restore.json.damaged" "$root$app_dir/dns-restore.json.damaged-2"
  "$root$app_dir/dns-restore.json.tmp")
for path in "${records[@]}"; do printf '{"DNSService":"Wi-Fi","DNSBefore":["192.0.2.53"]' >"$path"; done
out=$(LAUNCHCTL_BOOTOUT=not-loaded uninstall_it <<<$'y\nn\nn' 2>&1) || fail "uninstall: $out"
check "profile kept" "$(stat -c '%a %u' "$root$app_dir/profile.conf")" "600 0"
for path in "${records[@]}"; do
  expect_in "DNS records named" "$out" "  $path"
  expect_in "DNS records kept, said so" "$out" "запись DNS оставлена: $path"
  check "DNS record kept" "$(cat "$path")" '{"DNSService":"Wi-Fi","DNSBefore":["192.0.2.53"]'
done
check "plist removed" "$([ -e "$plist" ] && echo there || echo gone)" gone
check "helper removed" "$([ -e "$root$app_dir/bin" ] && echo there || echo gone)" gone
check "app removed" "$([ -e "$root/Applications/Quorvane.app" ] && echo there || echo gone)" gone

# The job is stopped after "in progress" and started again after I/O
# errors by the install as well.
echo 2 >"$LAUNCHCTL_LOG.stopping"
echo 2 >"$LAUNCHCTL_LOG.eio"
: >"$LAUNCHCTL_LOG"
out=$(LAUNCHCTL_BOOTOUT=in-progress install_it 2>&1) || fail "install after in progress: $out"
check "install: waited and retried" "$(cat "$LAUNCHCTL_LOG")" "bootout system/com.quorvane.helper
print system/com.quorvane.helper
print system/com.quorvane.helper
print system/com.quorvane.helper
enable system/com.quorvane.helper
bootstrap system $plist
bootstrap system $plist
bootstrap system $plist
kickstart system/com.quorvane.helper"
echo 50 >"$LAUNCHCTL_LOG.eio"
out=$(install_it 2>&1) && fail "install said it started a helper that never started"
expect_in "install: bootstrap failed" "$out" "не удалось запустить helper: Bootstrap failed: 5: Input/output error"
rm -f "$LAUNCHCTL_LOG.stopping" "$LAUNCHCTL_LOG.eio"

# Installed again, then removed with every confirmation (the records of DNS
# kept before go now): the root is as it was before the first install, the
# app's log folder gone too; the home folder is the directory service's,
# wherever it is.
install_it >/dev/null 2>&1 || fail "reinstall"
# The kill switch left on, and a block a crashed helper left: lifted from
# its record (the anchor flushed, the token released) before anything
# goes; a reference pf does not release stops the uninstall.
printf '{"enabled":true}' >"$root$app_dir/killswitch.json"
printf '{"Anchor":"com.apple/quorvane","Token":"4242","Rules":{},"TokensBefore":null,"Released":false}' \
  >"$root/var/run/quorvane-block.json"
export PFCTL_LOG="$work/pfctl.log"
held=$'TOKENS:\nPID      Process Name                TOKEN                     TIMESTAMP\n312      quorvane                    4242      0 days 00:00:05'
out=$(PFCTL_RELEASE=fail PFCTL_REFERENCES="$held" uninstall_it <<<"y" 2>&1) &&
  fail "uninstall went on with the block's reference held"
expect_in "block not lifted, said so" "$out" "pf не отпустил её ссылку 4242"
check "plist kept while the block is held" "$([ -e "$plist" ] && echo there || echo gone)" there
# The app's login LaunchAgent goes too, removed as its user. pf was stopped
# by another program meanwhile: -X fails, and pf holds no reference.
agent="$root/Users/alice/Library/LaunchAgents/com.quorvane.app.login.plist"
echo '<plist/>' >"$agent"
chown 501:501 "$agent"
: >"$PFCTL_LOG"
out=$(PFCTL_RELEASE=invalid uninstall_it <<<$'y\nд\nд' 2>&1) || fail "full uninstall: $out"
expect_in "block lifted, said so" "$out" "блокировка Kill Switch снята"
check "pf calls of the uninstall" "$(cat "$PFCTL_LOG")" "-q -a com.apple/quorvane -F all
-q -X 4242
-s References"
expect_in "login agent named and removed" "$out" "удалено $agent"
for path in "${records[@]}"; do expect_in "DNS records removed, said so" "$out" "удалено $path"; done
check "root as before" "$(tree)" "$before"
install_it >/dev/null 2>&1 || fail "reinstall"
mkdir -p "$root/Volumes/Home/alice"
app_log /Volumes/Home/alice
out=$(DSCL_HOME=/Volumes/Home/alice uninstall_it <<<$'y\nд' 2>&1) || fail "uninstall with a home elsewhere: $out"
check "home elsewhere: log folder removed" "$(ls -A "$root/Volumes/Home/alice/Library/Logs")" ""
rm -rf "$root/Volumes"
check "home elsewhere: root as before" "$(tree)" "$before"
# Nothing but a record of DNS kept by an earlier uninstall: named, and
# removed with its folder on the admin's word.
install -d -m 0755 "$root$app_dir"
echo '{}' >"$root$app_dir/dns-restore.json.damaged"
out=$(uninstall_it <<<$'y\nд' 2>&1) || fail "uninstall of a record left: $out"
expect_in "only a record left: named" "$out" "  $root$app_dir/dns-restore.json.damaged"
check "only a record left: root as before" "$(tree)" "$before"
out=$(uninstall_it </dev/null 2>&1) || fail "uninstall of nothing: $out"
expect_in "nothing installed" "$out" "удалять нечего"

# /usr/local there already, with Homebrew's programs in a bin/ of the
# user's (as on an Intel Mac): the install adds its link and files and
# the uninstall takes away just those.
install -d -m 0755 "$root/usr/local/share"
install -d -m 0775 -o 501 -g 80 "$root/usr/local/bin"
printf '#!/bin/sh\n' >"$root/usr/local/bin/brew"
chown 501:80 "$root/usr/local/bin/brew"
with_brew=$(tree)
install_it >/dev/null 2>&1 || fail "install beside Homebrew"
check "beside Homebrew: bin/ left as it was" "$(stat -c '%a %u %g' "$root/usr/local/bin")" "775 501 80"
check "beside Homebrew: folders made" "$(sort "$root$app_dir/usr-local-folders" | tr '\n' ' ')" \
  "/usr/local/share/man /usr/local/share/man/man1 /usr/local/share/zsh /usr/local/share/zsh/site-functions "
check "beside Homebrew: link" "$(readlink "$root/usr/local/bin/quorvane")" "/Library/Application Support/Quorvane/bin/quorvane"
out=$(uninstall_it <<<$'y\nд' 2>&1) || fail "uninstall beside Homebrew: $out"
check "beside Homebrew: /usr/local as before" "$(tree)" "$with_brew"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
