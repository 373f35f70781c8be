#!/usr/bin/env bash
# Size of the built interface: what the page loads at start (script + style sheet, and for a
# language other than English its texts), raw, gzip (-9) and Brotli (-q 11), in bytes and KB, and
# apart from it the faces the page asks for after its first paint. Builds first unless --no-build
# is given.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "${1:-}" = "--no-build" ] || npm run -s build >/dev/null
dist=ui/dist
kb() { awk -v b="$1" 'BEGIN { printf "%.1f KB", b / 1024 }'; }
row() {
  local name=$1; shift
  local raw gz br
  raw=$(cat "$@" | wc -c)
  gz=$(cat "$@" | gzip -9 -c | wc -c)
  br=$(cat "$@" | brotli -q 11 -c | wc -c)
  printf '%-28s raw %7d (%s)  gzip %6d (%s)  brotli %6d (%s)\n' "$name" "$raw" "$(kb "$raw")" "$gz" "$(kb "$gz")" "$br" "$(kb "$br")"
}
row "app.js" "$dist/app.js"
row "app.css" "$dist/app.css"
row "index.html" "$dist/index.html"
# English is in app.js; each other language is fetched before the first frame, only for its users.
for f in "$dist"/lang/*.js; do row "lang/$(basename "$f")" "$f"; done
# Put in place by the web view from memory, not fetched: shown apart from the start-up total.
row "bridge.js (host-injected)" "$dist/bridge.js"
# Each file travels compressed on its own, so the start-up total is the sum of the parts.
total() {
  local tool=$1 sum=0 f
  shift
  for f in "$dist/index.html" "$dist/app.js" "$dist/app.css" "$@"; do
    sum=$((sum + $($tool < "$f" | wc -c)))
  done
  echo "$sum"
}
gz_total=$(total "gzip -9 -c")
br_total=$(total "brotli -q 11 -c")
printf 'start-up total (html+js+css)  gzip %d (%s)  brotli %d (%s)  goal: under 25 KB gzip\n' \
  "$gz_total" "$(kb "$gz_total")" "$br_total" "$(kb "$br_total")"
# The most a user of another language waits for: the same files and the largest language.
largest=0 largest_br=0 largest_name=
for f in "$dist"/lang/*.js; do
  gz=$(total "gzip -9 -c" "$f")
  if [ "$gz" -gt "$largest" ]; then
    largest=$gz largest_br=$(total "brotli -q 11 -c" "$f") largest_name=$(basename "$f" .js)
  fi
done
[ -z "$largest_name" ] ||
  printf 'start-up total with %-9s gzip %d (%s)  brotli %d (%s)  (the largest language)\n' \
    "$largest_name" "$largest" "$(kb "$largest")" "$largest_br" "$(kb "$largest_br")"
# The faces come after the first paint and are not part of the start-up figure: woff2 is
# compressed already, so its bytes are what travels.
fonts=$(cat "$dist"/fonts/*.woff2 | wc -c)
fonts_css=$(gzip -9 -c < "$dist/fonts.css" | wc -c)
printf 'fonts (after first paint)     fonts.css gzip %d (%s)  %d woff2 files %d (%s)\n' \
  "$fonts_css" "$(kb "$fonts_css")" "$(ls "$dist"/fonts/*.woff2 | wc -l)" "$fonts" "$(kb "$fonts")"
