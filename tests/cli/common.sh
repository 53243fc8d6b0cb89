# Sourced by the shell tests (tests/cli, tests/desktop, tests/package): the shell's settings, the
# checks that count, the pages that a service's application folder needs, and a virtual display.
set -uo pipefail

passed=0 failed=0
check() {  # check NAME COMMAND...
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); echo "ok   $name"
  else failed=$((failed + 1)); echo "FAIL $name"; fi
}

# start_xvfb SCREEN DIR: Xvfb on a display number it picks itself (written to DIR/display, its
# output in DIR/xvfb.log), with DISPLAY set to it; its process ID joins PIDS.
start_xvfb() {
  exec 5>"$2/display"
  Xvfb -displayfd 5 -screen 0 "$1" -nolisten tcp >"$2/xvfb.log" 2>&1 &
  PIDS+=($!)
  exec 5>&-
  local i
  for i in $(seq 100); do [ -s "$2/display" ] && break; sleep 0.1; done
  export DISPLAY=:$(head -n1 "$2/display")
}

# page_templates DIR: templates/index.html and templates/settings.html in DIR
page_templates() {
  mkdir -p "$1/templates"
  printf '<!doctype html><title>Tarnwick</title>' >"$1/templates/index.html"
  printf '<!doctype html><title>Tarnwick</title>' >"$1/templates/settings.html"
}
