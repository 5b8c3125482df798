#!/usr/bin/env bash
# Fails when the shared library exports a symbol outside the allow-list or
# misses one of the required symbols.
# Usage: check_exports.sh <nm> <library> <allowed_exports.txt> <required_exports.txt>
set -euo pipefail
nm_tool=$1 lib=$2 allowed=$3 required=$4

patterns=$(grep -Ev '^[[:space:]]*(#|$)' "$allowed")
# "address type name": keep the name, which may contain blanks once demangled.
demangled=$("$nm_tool" -D --defined-only -C "$lib" | sed -E 's/^[0-9a-fA-F]* *[A-Za-z] //')
mangled=$("$nm_tool" -D --defined-only "$lib" | sed -E 's/^[0-9a-fA-F]* *[A-Za-z] //')

status=0
unexpected=$(grep -Ev -f <(printf '%s\n' "$patterns") <<<"$demangled" || true)
if [[ -n $unexpected ]]; then
  echo "Exported but not allowed:"
  sed 's/^/  /' <<<"$unexpected"
  status=1
fi
while read -r sym; do
  [[ -z $sym || $sym == \#* ]] && continue
  if ! grep -qxF "$sym" <<<"$mangled"; then
    echo "Required but not exported: $sym"
    status=1
  fi
done <"$required"
if ((status == 0)); then
  echo "$(wc -l <<<"$mangled") exported symbols, all allowed"
fi
exit $status
