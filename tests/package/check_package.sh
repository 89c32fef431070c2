#!/usr/bin/env bash
# The package's contents, and Debian's own checkers on it: lintian, desktop-file-validate and
# appstreamcli.
#   check_package.sh DEB_PATH_FILE VERSION APP_ID
set -euo pipefail
deb_path_file=$1 version=$2 id=$3
skip() { echo "SKIPPED: $*"; exit 77; }
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

[ -s "$deb_path_file" ] || skip "no package was made (package_build did not run or failed)"
deb=$(cat "$deb_path_file")
for tool in dpkg-deb lintian desktop-file-validate appstreamcli file; do
  command -v "$tool" >/dev/null || skip "$tool is missing (scripts/test installs it)"
done

arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "orvane-tool_${version}_${arch}.deb" ] || fail "file name $(basename "$deb")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = orvane-tool ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), not the project's $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@]+@[^\>]+\>$ ]] || fail "Maintainer: $(field Maintainer)"
# From dpkg-shlibdeps, and what Qt loads at run time without shlibdeps seeing it.
depends=$(field Depends)
for p in libc6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6serialport6 qt6-qpa-plugins qt6-translations-l10n; do
  [[ ", $depends," == *", $p"[\ ,]* ]] || fail "Depends lacks $p: $depends"
done
[ "$(field Recommends)" = "fonts-wqy-microhei | fonts-noto-cjk" ] || fail "Recommends: $(field Recommends)"

hicolor=usr/share/icons/hicolor
expected=(
  usr/bin/orvane-tool usr/bin/orvane-sim
  "usr/share/applications/$id.desktop" "usr/share/metainfo/$id.metainfo.xml"
  "$hicolor/scalable/apps/$id.svg"
  usr/share/man/man1/orvane-tool.1.gz usr/share/man/man1/orvane-sim.1.gz
  usr/share/doc/orvane-tool/copyright usr/share/doc/orvane-tool/changelog.gz
)
sizes=(16 22 24 32 48 64 128 256)
for s in "${sizes[@]}"; do expected+=("$hicolor/${s}x${s}/apps/$id.png"); done
listing=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./||')
for f in "${expected[@]}"; do
  grep -qxF "$f" <<<"$listing" || fail "the package lacks /$f"
done
# Everything under /usr, nothing in /usr/local, and nothing more than the list above.
while read -r f; do
  case "$f" in
    */) ;;
    usr/local/*|"") fail "the package holds /$f" ;;
    usr/*) printf '%s\n' "${expected[@]}" | grep -qxF "$f" || fail "unexpected file /$f" ;;
    *) fail "the package holds /$f, outside /usr" ;;
  esac
done <<<"$listing"

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
dpkg-deb -x "$deb" "$tree"
for s in "${sizes[@]}"; do
  file -b "$tree/$hicolor/${s}x${s}/apps/$id.png" | grep -q "PNG image data, $s x $s," || fail "the ${s}x${s} icon is not a PNG of that size"
done
# Both programs and the release notes name the same version.
[ "$(zcat "$tree/usr/share/doc/orvane-tool/changelog.gz" | head -n 1 | sed -n 's/^orvane-tool (\([^)]*\)).*/\1/p')" = "$version" ] \
  || fail "the changelog's newest entry is not $version"
grep -q "<release version=\"$version\"" "$tree/usr/share/metainfo/$id.metainfo.xml" \
  || fail "the AppStream metadata names no release $version"
for page in orvane-tool orvane-sim; do
  zcat "$tree/usr/share/man/man1/$page.1.gz" | head -n 1 | grep -qF " $version\"" || fail "$page.1 is not of version $version"
done

echo "== desktop-file-validate"
desktop=$(desktop-file-validate "$tree/usr/share/applications/$id.desktop" 2>&1) || fail "desktop-file-validate refuses the entry"
[ -z "$desktop" ] || { echo "$desktop"; fail "desktop-file-validate has remarks"; }
grep -qx 'Exec=orvane-tool' "$tree/usr/share/applications/$id.desktop" || fail "the entry does not start orvane-tool"
grep -qx "Icon=$id" "$tree/usr/share/applications/$id.desktop" || fail "the entry's icon is not $id"

echo "== appstreamcli validate --no-net"
appstreamcli validate --no-net "$tree/usr/share/metainfo/$id.metainfo.xml" || fail "appstreamcli finds errors"

echo "== lintian"
# Every tag is shown; an error or a warning fails the check.
lintian --display-info --pedantic --fail-on error,warning "$deb" || fail "lintian reports errors or warnings"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "the package $(basename "$deb") passes"
