#!/usr/bin/env bash
# Checks the include order of the layers, base <- platform <- features <- http <- api <- app,
# and that no name of ours starts with an underscore. Prints every breach and fails on any.
#   tests/layers.sh [SOURCE_DIR]
set -uo pipefail
cd "${1:-$(dirname "$0")/..}"

breaches=0
breach() {
  echo "$1"
  breaches=$((breaches + 1))
}

# Our own includes of each file: "FILE INCLUDED" per line.
includes_of() {
  grep -HoE '^#include "[^"]+"' "$@" 2>/dev/null | sed -E 's/:#include "(.*)"$/ \1/'
}

# Files of one folder (not its subfolders).
files_in() { find "$1" -maxdepth 1 -name '*.cpp' -o -maxdepth 1 -name '*.h' | sort; }

check() {  # FOLDER ALLOWED_REGEX WHY
  local folder="$1" allowed="$2" why="$3"
  while read -r file included; do
    [[ "$included" =~ $allowed ]] || breach "$file includes $included: $why"
  done < <(includes_of $(files_in "$folder"))
}

check base '^base/' "the base layer includes only itself"
check platform '^(base|platform)/' "the platform layer includes only base and itself"
check backend '^(base|platform|backend/[a-z_]+\.h$|tarnwick_version\.h$)' \
  "a feature includes no HTTP, handler or entry header"
check backend/http '^(base|platform|backend/[a-z_]+\.h$|backend/http/|tarnwick_version\.h$)' \
  "the HTTP side includes no handler or entry header"
check backend/api '^(base|platform|backend/|tarnwick_version\.h$)' "a handler includes no entry header"
for file in $(files_in backend); do
  grep -q '#include <httplib.h>' "$file" && breach "$file includes httplib: features speak no HTTP"
done
while read -r file included; do
  [[ "$included" =~ ^(base|platform|backend)/ ]] && breach "$file includes $included: the unpacker shares no source"
done < <(includes_of $(find unpack -name '*.cpp' -o -name '*.h'))
while read -r file included; do
  [ "$included" = platform/launch_protocol.h ] ||
    breach "$file includes $included: the launcher shares only what it speaks with the service"
done < <(includes_of $(find launch -name '*.cpp' -o -name '*.h'))

# The page modules: a page (index.js, settings.js) puts its views together; a view (*_view.js,
# *_panel.js, task_drawer.js) draws one part of a page and imports no other view and no page;
# every other module serves them and imports neither.
pages_re='^(index|settings)$'
views_re='^([a-z_]+_view|[a-z_]+_panel|task_drawer)$'
for file in static/js/*.js; do
  name=$(basename "$file" .js)
  while read -r imported; do
    [ -n "$imported" ] || continue
    if [[ "$imported" =~ $pages_re ]]; then
      breach "$file imports $imported.js: no module imports a page"
    elif [[ "$imported" =~ $views_re ]] && ! [[ "$name" =~ $pages_re ]]; then
      breach "$file imports $imported.js: only a page puts views together"
    fi
  done < <(grep -oE "(from|import\() *'\./[a-z_]+\.js'" "$file" | sed -E "s/.*'\.\/([a-z_]+)\.js'/\1/")
done

# Names with a leading underscore, other than those of the C runtime and of Windows.
runtime='_exit|_Exit|_close|_write|_wfopen|_wgetenv|_setmode|_wtoi|_wcsnicmp|_wcsicmp|_putenv_s|_mktemp_s'
while IFS= read -r hit; do
  breach "$hit: a name of ours starts with an underscore"
done < <(find base platform backend unpack tests bench app.cpp app.h -name '*.cpp' -o -name '*.h' |
         grep -v node_modules | xargs grep -nHoE '(^|[^A-Za-z0-9_*."/])_[a-z][a-z0-9_]*\b' |
         grep -vE ":[^:]*[^a-z]?($runtime)$" )

if ((breaches)); then
  echo "$breaches breach(es) of the layers"
  exit 1
fi
echo "layers in order"
