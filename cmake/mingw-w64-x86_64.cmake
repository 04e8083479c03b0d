# 64-bit Windows with MinGW-w64; the tests run under Wine.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MCT_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
find_program(MCT_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(MCT_WINE64 NAMES wine64 wine)
if(MCT_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MCT_WINE64})
endif()
