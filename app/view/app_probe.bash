# Runs the app probe (app_probe.cc) inside the sandbox and talks to it; for
# the app's end-to-end test and the demo. Source it inside the sandbox (as
# root), then:
#   start_app PROBE   the probe as the served user, offscreen, Russian locale
#   app_step CMD...   one command; prints "app: CMD -> reply"; returns 1
#                     unless the reply starts with "ok"
#   stop_app          "quit", then waits; returns the probe's exit status
# The app's standard error goes to /run/app.log.

start_app() {
  local probe=/run/quorvane-app-probe
  install -m 0755 "$1" "$probe"
  install -d -m 0700 -o "$SANDBOX_USER_UID" -g "$SANDBOX_USER_UID" /run/app-runtime
  coproc APP { sandbox as-user env QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=/run/app-runtime LANG=ru_RU.UTF-8 \
    "$probe" 2>/run/app.log; }
}

app_step() {
  APP_REPLY=""
  if [ -z "${APP[1]:-}" ]; then
    echo "app: not running, cannot do: $*" >&2
    return 1
  fi
  echo "$*" >&"${APP[1]}"
  if ! read -r -t 240 APP_REPLY <&"${APP[0]}"; then
    echo "app: no answer to: $*" >&2
    cat /run/app.log >&2
    return 1
  fi
  echo "app: $* -> $APP_REPLY"
  case "$APP_REPLY" in ok*) return 0 ;; *) cat /run/app.log >&2; return 1 ;; esac
}

stop_app() {
  local pid=${APP_PID:-}
  [ -z "${APP[1]:-}" ] || echo quit >&"${APP[1]}"
  [ -z "$pid" ] || wait "$pid"
}
