#!/usr/bin/env bash
# Every message key of the service's texts (the task's and the other answers') has an entry in
# both text tables of the pages, so a page can draw every reason, log line and answer by its key.
#   tests/message_keys.sh SOURCE_DIR
set -euo pipefail
src="$1"
messages="$src/backend/task_messages.cpp"
service="$src/backend/service_messages.cpp"
keys=$(grep -ohE '((fixed|with|wrapping|cause)\(|return \{)"[a-z_.]+"' "$messages" "$service" | sed -E 's/^[^"]*"//; s/"$//')
# A known cause comes with a path too: "{key}.at".
keys="$keys $(grep -oE 'cause\("[a-z_.]+"' "$messages" | sed -E 's/.*\("//; s/"$/.at/')"
keys="$keys text"
status=0
count=0
for key in $keys; do
  count=$((count + 1))
  for table in zh en; do
    if ! grep -qF "'msg.$key':" "$src/static/js/lang/$table.js"; then
      echo "missing in static/js/lang/$table.js: 'msg.$key'" >&2
      status=1
    fi
  done
done
[ "$count" -gt 100 ] || { echo "found only $count keys in $messages and $service" >&2; exit 1; }
exit "$status"
