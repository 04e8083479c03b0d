# 32-bit Windows with MinGW-w64, the only kind that can load OziExplorer's API library.
# This tree is built and inspected, not run: no emulator is set.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(MCT_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
