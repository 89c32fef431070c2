# The Windows side of the project's scripts: finds a Qt 6.4.2 built for 64-bit Windows with
# mingw-w64, unpacking or building one into a cache folder when there is none yet.
# Sourced after scripts/deps.sh by scripts/windows-qt, scripts/package and tests/wine.
#
#   orvane_windows_qt [--from-source]   prints the Qt's folder (the one holding
#                                       lib/cmake/Qt6/qt.toolchain.cmake) on stdout
#
# ORVANE_QT_CACHE names the cache folder (default ${XDG_CACHE_HOME:-$HOME/.cache}/orvane); the
# Qt lives in its qt6-mingw64/. A finished copy carries a stamp file, so that one left half
# made by an interrupted run is never taken for a usable one.

orvane_qt_version=6.4.2
# What a cross build needs: the compiler with the posix thread model (the win32 one has no
# std::thread), and the host's own Qt of the same version for moc, rcc and uic.
orvane_windows_packages=(g++-mingw-w64-x86-64-posix qt6-base-dev qt6-base-dev-tools cmake ninja-build xz-utils)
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

  touch "$qt/.orvane-complete"
  rm -rf "$work"
}

orvane_windows_qt() {
  local from_source=0 cache qt archive
  [ "${1:-}" = --from-source ] && from_source=1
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
  orvane_build_qt "$cache" || { echo "scripts/windows: building Qt failed" >&2; return 1; }
  orvane_qt_usable "$qt" || { echo "scripts/windows: the Qt built in $qt is not complete" >&2; return 1; }
  echo "$qt"
}
