#!/usr/bin/env bash
# Makes the package as a user does, with scripts/package, and notes its path for the tests
# that check and install it.
#   build_package.sh SOURCE_DIR OUT_DIR
set -euo pipefail
source_dir=$1 out=$2
rm -rf "$out"
mkdir -p "$out"
"$source_dir/scripts/package" --out "$out" | tee "$out/package.log"
deb=$(tail -n 1 "$out/package.log")
[ -f "$deb" ] || { echo "scripts/package printed no package path: $deb" >&2; exit 1; }
echo "$deb" >"$out/deb-path"
