# Sourced by the tests of tests/cli: the shell's settings, the checks that count, and the pages
# that a service's application folder needs.
set -uo pipefail

passed=0 failed=0
check() {  # check NAME COMMAND...
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); echo "ok   $name"
  else failed=$((failed + 1)); echo "FAIL $name"; fi
}

# page_templates DIR: templates/index.html and templates/settings.html in DIR
page_templates() {
  mkdir -p "$1/templates"
  printf '<!doctype html><title>Tarnwick</title>' >"$1/templates/index.html"
  printf '<!doctype html><title>Tarnwick</title>' >"$1/templates/settings.html"
}
