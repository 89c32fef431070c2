#!/bin/sh
# Runs lupdate over the sources into a copy of the committed translation and checks it.
#   check_translations.sh complete|current LUPDATE SOURCE_DIR TS_FILE FOLDER...
# complete: every text of the sources has its English translation (none unfinished or empty).
# current:  the committed file is what lupdate makes of the sources: no text added, changed or
#           dropped since it was last brought up to date (cmake --build build -t update_translations).
set -eu
mode=$1 lupdate=$2 source=$3 ts=$4
shift 4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$ts" "$work/orvane_en.ts"
cd "$source"
"$lupdate" -silent -I . -locations none -no-obsolete -source-language zh_CN -target-language en "$@" \
  -ts "$work/orvane_en.ts"
case $mode in
complete)
  if grep -n -B3 -E 'type="(unfinished|vanished|obsolete)"|<translation></translation>' "$work/orvane_en.ts"; then
    echo "check_translations: the texts above have no English translation in $ts" >&2
    exit 1
  fi
  ;;
current)
  if ! diff -u "$ts" "$work/orvane_en.ts"; then
    echo "check_translations: $ts is not up to date with the sources: build the target update_translations" >&2
    exit 1
  fi
  ;;
*)
  echo "check_translations: complete or current, not $mode" >&2
  exit 2
  ;;
esac
