#!/usr/bin/env bash
# A manual page in step with its program: every long option that --help names is described
# in the page's OPTIONS, and those name no long option that --help does not.
#   check_manpages.sh PROGRAM PAGE
set -euo pipefail
program=$1 page=$2

# Long options as the program's help writes them, and as the page's OPTIONS do (groff
# writes \-); the examples may well show the other program's.
help_options=$("$program" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u)
page_options=$(sed -n '/^\.SH OPTIONS/,/^\.SH [^O]/p' "$page" | sed 's/\\-/-/g' | grep -oE -- '--[a-z][a-z-]*' | sort -u)

missing=$(comm -23 <(echo "$help_options") <(echo "$page_options"))
stale=$(comm -13 <(echo "$help_options") <(echo "$page_options"))
if [ -n "$missing" ] || [ -n "$stale" ]; then
  [ -z "$missing" ] || echo "$page lacks what $program --help names:" $missing >&2
  [ -z "$stale" ] || echo "$page names what $program --help does not:" $stale >&2
  exit 1
fi
echo "$(basename "$page"): all $(echo "$help_options" | wc -l) long options of $(basename "$program") --help"
