# The Windows side of the project's scripts: finds a Qt 6.4.2 built for 64-bit Windows with
# mingw-w64, unpacking or building one into a cache folder when there is none yet.
# Sourced after scripts/deps.sh by scripts/windows-qt, scripts/package and scripts/test-wine.
#
#   orvane_windows_qt [--from-source|--at-hand]
#       prints the Qt's folder (the one holding lib/cmake/Qt6/qt.toolchain.cmake) on stdout;
#       --from-source builds one even where a copy is at hand, --at-hand never builds (it
#       fails, saying nothing, when neither the cache nor the shared archive has one)
#
# ORVANE_QT_CACHE names the cache folder (default ${XDG_CACHE_HOME:-$HOME/.cache}/orvane); the
# Qt lives in its qt6-mingw64/. A finished copy carries a stamp file, so that one left half
# made by an interrupted run is never taken for a usable one.

orvane_qt_version=6.4.2
# What a cross build needs: the compiler with the posix thread model (the win32 one has no
# std::thread), and the host's own Qt of the same version for moc, rcc and uic, and its
# lupdate and lrelease for the translation.
orvane_windows_packages=(g++-mingw-w64-x86-64-posix qt6-base-dev qt6-base-dev-tools cmake ninja-build xz-utils
  qt6-l10n-tools qt6-tools-dev)
orvane_shared_windows=$(realpath -m "$root/../shared/windows")

orvane_qt_cache() { echo "${ORVANE_QT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/orvane}"; }

orvane_qt_usable() {
  local qt=$1
  [ -f "$qt/.orvane-complete" ] &&
    [ -f "$qt/lib/cmake/Qt6/qt.toolchain.cmake" ] &&
    [ -f "$qt/lib/cmake/Qt6SerialPort/Qt6SerialPortConfig.cmake" ] &&
    [ -f "$qt/bin/Qt6Widgets.dll" ] && [ -f "$qt/bin/Qt6SerialPort.dll" ] &&
    [ -f "$qt/plugins/platforms/qwindows.dll" ]
}

# The host's Qt must be the very version the cross one is, or moc's output does not fit.
orvane_check_host_qt() {
  local v
  v=$(dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null || true)
  case "$v" in
    "$orvane_qt_version"+*|"$orvane_qt_version"-*) ;;
    *) echo "scripts/windows: the host's Qt is ${v:-missing}, the cross build needs $orvane_qt_version" >&2
       return 1 ;;
  esac
}

# The compiler setting that Qt's toolchain file loads from the folder above its lib/: the
# shared archive has the same.
orvane_write_mingw_toolchain() {
  cat >"$1" <<'EOF'
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
}

# Unpacks the shared archive beside the final folder first and moves it into place whole.
orvane_unpack_qt() {
  local archive=$1 cache=$2 tmp
  echo "Unpacking $archive into $cache" >&2
  mkdir -p "$cache"
  tmp=$(mktemp -d "$cache/.unpack.XXXXXX")
  if ! tar -xJf "$archive" -C "$tmp" || ! [ -d "$tmp/qt6-mingw64" ]; then
    rm -rf "$tmp"
    echo "scripts/windows: $archive did not unpack into a qt6-mingw64 folder" >&2
    return 1
  fi
  touch "$tmp/qt6-mingw64/.orvane-complete"
  rm -rf "$cache/qt6-mingw64"
  mv "$tmp/qt6-mingw64" "$cache/qt6-mingw64"
  rmdir "$tmp"
}

# apt-get source needs a deb-src entry beside the deb one of Debian's main archive.
orvane_enable_deb_src() {
  local list=/etc/apt/sources.list.d/debian.sources sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  if ! grep -rqsE '^(Types:.*deb-src|deb-src[[:space:]])' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    if [ -f "$list" ]; then
      echo "Adding deb-src to $list, for apt-get source" >&2
      "${sudo[@]}" sed -i -E '/^Types:[[:space:]]*deb[[:space:]]*$/s/$/ deb-src/' "$list"
    elif [ -f /etc/apt/sources.list ]; then
      echo "Adding deb-src lines to /etc/apt/sources.list, for apt-get source" >&2
      "${sudo[@]}" sed -i -E 'p; s/^deb[[:space:]]/deb-src /; t; d' /etc/apt/sources.list
    fi
  fi
  "${sudo[@]}" apt-get update -qq
}

# Builds qtbase from Debian's source package and qtserialport from Debian's too, or from the
# shared source archive where the package archive lacks it, into $2/qt6-mingw64.
orvane_build_qt() {
  local cache=$1 qt="$1/qt6-mingw64" work version multiarch serialport_src=
  echo "Building Qt $orvane_qt_version for Windows from source into $qt:" \
       "this takes about 40 minutes on two cores" >&2
  orvane_install_packages "${orvane_windows_packages[@]}" perl python3 dpkg-dev
  orvane_check_host_qt || return 1
  orvane_enable_deb_src || return 1
  mkdir -p "$cache"
  rm -rf "$qt"
  work="$cache/qt-source"
  rm -rf "$work"
  mkdir -p "$work" "$qt"
  version=$(dpkg-query -W -f='${source:Version}' qt6-base-dev)
  multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
  (cd "$work" && apt-get source -qq "qt6-base=$version") >&2 || return 1
  orvane_write_mingw_toolchain "$qt/mingw64.cmake"
  local base_src
  base_src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'qt6-base-*' | head -n1)
  [ -n "$base_src" ] || { echo "scripts/windows: apt-get source gave no qt6-base folder" >&2; return 1; }
  # Debian's +dfsg source lacks the wintab headers, hence no tablet events; -qt-freetype gives
  # the offscreen platform its fonts.
  mkdir -p "$work/build-qtbase"
  (cd "$work/build-qtbase" && "$base_src/configure" -prefix "$qt" -release -shared \
      -xplatform win32-g++ -qt-host-path /usr \
      -nomake examples -nomake tests -no-opengl -no-dbus -no-icu -no-openssl -no-zstd -no-pkg-config \
      -no-feature-sql -no-feature-printsupport -no-feature-concurrent -no-feature-xml \
      -no-feature-tabletevent -no-feature-vulkan \
      -qt-zlib -qt-libpng -qt-libjpeg -qt-pcre -qt-freetype -qt-harfbuzz -qt-doubleconversion \
      -- -DCMAKE_TOOLCHAIN_FILE="$qt/mingw64.cmake" \
         -DQT_HOST_PATH_CMAKE_DIR="/usr/lib/$multiarch/cmake" -G Ninja &&
    cmake --build . --parallel 2 && cmake --install . --strip) >&2 || return 1

  local sp_version
  sp_version=$(dpkg-query -W -f='${source:Version}' qt6-serialport-dev 2>/dev/null || true)
  if [ -n "$sp_version" ] && (cd "$work" && apt-get source -qq "qt6-serialport=$sp_version") >&2; then
    serialport_src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'qt6-serialport-*' | head -n1)
  fi
  if [ -z "$serialport_src" ]; then
    local archive="$orvane_shared_windows/qtserialport-$orvane_qt_version.tar.xz"
    [ -f "$archive" ] || { echo "scripts/windows: no qtserialport source: neither apt-get source qt6-serialport nor $archive" >&2; return 1; }
    echo "Taking qtserialport from $archive" >&2
    tar -xJf "$archive" -C "$work" || return 1
    serialport_src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'qtserialport*' | head -n1)
  fi
  [ -n "$serialport_src" ] || { echo "scripts/windows: the qtserialport source unpacked into no folder" >&2; return 1; }
  cmake -S "$serialport_src" -B "$work/build-qtserialport" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake" -DCMAKE_INSTALL_PREFIX="$qt" >&2 &&
    cmake --build "$work/build-qtserialport" --parallel 2 >&2 &&
    cmake --install "$work/build-qtserialport" --strip >&2 || return 1

  # Qt records the compiler setting by the path it was given; the shared archive's copy finds it
  # beside itself, so that the folder may move (a cache emptied and filled elsewhere).
  sed -i "s|\"$qt/mingw64.cmake\"|\"\${CMAKE_CURRENT_LIST_DIR}/../../../mingw64.cmake\"|" \
    "$qt/lib/cmake/Qt6/qt.toolchain.cmake"
  touch "$qt/.orvane-complete"
  rm -rf "$work"
}

orvane_windows_qt() {
  local from_source=0 at_hand=0 cache qt archive
  case "${1:-}" in
    --from-source) from_source=1 ;;
    --at-hand) at_hand=1 ;;
  esac
  cache=$(orvane_qt_cache)
  qt="$cache/qt6-mingw64"
  orvane_install_packages "${orvane_windows_packages[@]}" >&2
  orvane_check_host_qt || return 1
  if [ $from_source -eq 0 ]; then
    if orvane_qt_usable "$qt"; then echo "$qt"; return 0; fi
    archive="$orvane_shared_windows/qt6.4.2-mingw64.tar.xz"
    if [ -f "$archive" ]; then
      orvane_unpack_qt "$archive" "$cache" || return 1
      if orvane_qt_usable "$qt"; then echo "$qt"; return 0; fi
      echo "scripts/windows: $archive holds no usable Qt (Widgets, SerialPort, the windows platform)" >&2
      return 1
    fi
  fi
  [ $at_hand -eq 0 ] || return 1
  orvane_build_qt "$cache" || { echo "scripts/windows: building Qt failed" >&2; return 1; }
  orvane_qt_usable "$qt" || { echo "scripts/windows: the Qt built in $qt is not complete" >&2; return 1; }
  echo "$qt"
}

# Builds tests/wine/qt_hello with the Qt in $1 and runs it under wine on the offscreen platform:
# the platform plugin, Widgets, the fonts and QtSerialPort load. Prints its line.
orvane_check_windows_qt() {
  local qt=$1 work status=0 runtime=() f
  orvane_install_packages wine wine64 >&2
  work=$(mktemp -d)
  for f in libstdc++-6.dll libwinpthread-1.dll; do
    runtime+=(--dll-path "$(dirname "$(realpath "$(x86_64-w64-mingw32-g++-posix -print-file-name=$f)")")")
  done
  if cmake -S "$root/tests/wine/qt_hello" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release        -DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake" >"$work/log" 2>&1 &&
     cmake --build "$work/build" >>"$work/log" 2>&1; then
    QT_QPA_PLATFORM=offscreen "$root/tests/wine/wine-run" --template "$work/template"       --dll-path "$qt/bin" "${runtime[@]}" "$work/build/qt_hello.exe" || status=$?
  else
    cat "$work/log" >&2
    status=1
  fi
  rm -rf "$work"
  return $status
}

# The DLLs that the PE files given load from the folders given, and those DLLs' own, each once:
#   orvane_windows_dlls DIR... -- FILE...
# prints one path a line. What none of the folders has is the system's (KERNEL32.dll, ...).
orvane_windows_dlls() {
  local -A found=() seen=()
  local dirs=() queue=() f name lower path
  while [ $# -gt 0 ] && [ "$1" != -- ]; do dirs+=("$1"); shift; done
  shift
  for path in "${dirs[@]}"; do
    for f in "$path"/*.dll; do
      [ -f "$f" ] || continue
      lower=$(basename "$f" | tr '[:upper:]' '[:lower:]')
      [ -n "${found[$lower]:-}" ] || found[$lower]=$f
    done
  done
  queue=("$@")
  while [ ${#queue[@]} -gt 0 ]; do
    f=${queue[0]}
    queue=("${queue[@]:1}")
    while read -r name; do
      lower=$(echo "$name" | tr '[:upper:]' '[:lower:]')
      [ -n "${found[$lower]:-}" ] && [ -z "${seen[$lower]:-}" ] || continue
      seen[$lower]=1
      echo "${found[$lower]}"
      queue+=("${found[$lower]}")
    done < <(x86_64-w64-mingw32-objdump -p "$f" | sed -n 's/^[[:space:]]*DLL Name: //p')
  done
}

# The plugins the programs load at run time, which no import table names: the platform (without
# it the window does not start) and the native style.
orvane_windows_plugins=(platforms/qwindows.dll styles/qwindowsvistastyle.dll)
# Qt's own Chinese texts for the modules shipped (qtbase's dialogs, qtserialport's errors).
orvane_windows_translations=(qtbase_zh_CN.qm qtserialport_zh_CN.qm)

# Cross-builds the tool in release mode and writes OUT/orvane-tool-<version>-win64.zip and
# OUT/orvane-tool-<version>-win64-setup.exe; their paths are the last two lines printed. The
# simulated module serves on a pty and is not built for Windows, so the packages hold the tool
# alone (and orvane-sim.exe too, should a Windows build of it ever exist).
orvane_package_windows() {
  local out=$1 qt build version name stage f dll runtime=()
  orvane_install_packages "${orvane_windows_packages[@]}" nsis qt6-translations-l10n librsvg2-bin python3
  qt=$(orvane_windows_qt)
  build="$root/build-package-win"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake" \
    -DORVANE_TESTS=OFF -DORVANE_BENCH=OFF -DORVANE_WINE_TESTS=OFF >/dev/null
  cmake --build "$build" -j"$(nproc)" >&2
  version=$(sed -n 's/^project(orvane_tool VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
  [ -n "$version" ] || { echo "scripts/package: no version in CMakeLists.txt" >&2; return 1; }
  name="orvane-tool-$version-win64"

  # The portable folder: the programs, what they load, Qt's Chinese texts, and qt.conf, which
  # tells Qt that its plugins and translations are beside the programs.
  stage="$build/stage/$name"
  rm -rf "$build/stage"
  mkdir -p "$stage/translations"
  # The window's program, the console's beside it (app/CMakeLists.txt), the simulated module.
  for f in app/orvane-tool.exe app/orvane-tool.com sim/orvane-sim.exe; do
    [ -f "$build/$f" ] || continue
    x86_64-w64-mingw32-strip -o "$stage/$(basename "$f")" "$build/$f"
  done
  for rel in "${orvane_windows_plugins[@]}"; do
    mkdir -p "$stage/plugins/$(dirname "$rel")"
    cp "$qt/plugins/$rel" "$stage/plugins/$rel"
  done
  for f in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
    runtime+=("$(dirname "$(realpath "$(x86_64-w64-mingw32-g++-posix -print-file-name=$f)")")")
  done
  # Debian's runtime DLLs carry their debug information (libstdc++ is 24 MB with it, 4 without).
  while read -r dll; do
    x86_64-w64-mingw32-strip --strip-debug -o "$stage/$(basename "$dll")" "$dll"
  done < <(orvane_windows_dlls "$qt/bin" "${runtime[@]}" -- "$stage"/*.exe "$stage"/*.com \
             "${orvane_windows_plugins[@]/#/$stage/plugins/}")
  for f in "${orvane_windows_translations[@]}"; do
    cp "/usr/share/qt6/translations/$f" "$stage/translations/"
  done
  printf '[Paths]\r\nPrefix = .\r\n' >"$stage/qt.conf"

  mkdir -p "$out"
  out=$(realpath "$out")
  rm -f "$out/$name.zip" "$out/$name-setup.exe"
  (cd "$build/stage" && cmake -E tar cf "$out/$name.zip" --format=zip "$name")

  orvane_windows_installer "$stage" "$version" "$out/$name-setup.exe" "$build/packaging/windows/orvane.ico"
  echo "$out/$name.zip"
  echo "$out/$name-setup.exe"
}

# Writes the installer OUT (packaging/windows/installer.nsi) of the portable folder STAGE, for
# VERSION; ICON is the installer's icon (NSIS's own without it). tests/wine/check-packages makes
# an older version's with it.
#   orvane_windows_installer STAGE VERSION OUT [ICON]
orvane_windows_installer() {
  local stage=$1 version=$2 out=$3 icon=${4:-} lists files rel dir status=0
  # The lists: each folder made and each file put there, and their undoing, the deepest folders
  # last.
  lists=$(mktemp -d)
  files="$lists/installer-files.nsh"
  : >"$files"
  : >"$files.un"
  while read -r rel; do
    if [ -d "$stage/$rel" ]; then
      echo "CreateDirectory \"\$INSTDIR\\${rel//\//\\}\"" >>"$files"
    else
      dir=$(dirname "$rel")
      if [ "$dir" = . ]; then dir='$INSTDIR'; else dir="\$INSTDIR\\${dir//\//\\}"; fi
      echo "SetOutPath \"$dir\"" >>"$files"
      echo "File \"$stage/$rel\"" >>"$files"
      echo "Delete \"\$INSTDIR\\${rel//\//\\}\"" >>"$files.un"
    fi
  done < <(cd "$stage" && find . -mindepth 1 | sed 's|^\./||' | LC_ALL=C sort)
  echo 'SetOutPath "$INSTDIR"' >>"$files"
  while read -r rel; do
    echo "RMDir \"\$INSTDIR\\${rel//\//\\}\"" >>"$files.un"
  done < <(cd "$stage" && find . -mindepth 1 -type d | sed 's|^\./||' | LC_ALL=C sort -r)
  makensis -V2 -DVERSION="$version" ${icon:+-DICON="$icon"} -DFILES="$files" -DUNFILES="$files.un" \
    -DSIZE_KB="$(du -sk "$stage" | cut -f1)" -DOUTFILE="$out" "$root/packaging/windows/installer.nsi" >&2 || status=$?
  rm -rf "$lists"
  return $status
}
