# The Windows build's programs run here under wine: CTest starts each through
# tests/wine/wine-run (CMAKE_CROSSCOMPILING_EMULATOR), in a wine prefix of its own, with Qt's
# DLLs and the compiler's runtime found through WINEPATH and the pty preload library in place.
# Included by the top level before any target when cross-compiling for Windows.

# The compiler's runtime that every program loads beside Qt's: libstdc++, libgcc's unwinder,
# winpthreads (the posix thread model).
set(ORVANE_MINGW_RUNTIME_DLLS)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} knows no ${dll}")
  endif()
  file(REAL_PATH "${path}" path)
  list(APPEND ORVANE_MINGW_RUNTIME_DLLS "${path}")
endforeach()

set(ORVANE_WINE_PRELOAD ${CMAKE_BINARY_DIR}/tests/wine/libpty_modem_lines.so)
set(ORVANE_WINE_RUN ${CMAKE_CURRENT_LIST_DIR}/wine-run)
set(dirs ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS})
foreach(dll ${ORVANE_MINGW_RUNTIME_DLLS})
  get_filename_component(dir "${dll}" DIRECTORY)
  list(APPEND dirs ${dir})
endforeach()
list(REMOVE_DUPLICATES dirs)
set(emulator ${ORVANE_WINE_RUN})
foreach(dir ${dirs})
  list(APPEND emulator --dll-path ${dir})
endforeach()
list(APPEND emulator --preload ${ORVANE_WINE_PRELOAD} --template ${CMAKE_BINARY_DIR}/wine/template)
unset(dirs)
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${emulator})
endif()
unset(emulator)
