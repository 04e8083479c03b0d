# 32-bit Windows with MinGW-w64, the only kind that can load OziExplorer's API library.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(MCT_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
# The tests run under the 32-bit Wine where scripts/wine32.sh could set it up here
# (-DMCT_WINE32=ON); without it the tree is built and inspected, not run.
if(MCT_WINE32)
  get_filename_component(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine32.sh ABSOLUTE)
endif()
