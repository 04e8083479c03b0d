# 32-bit Windows with MinGW-w64, the only kind that can load OziExplorer's API library.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(MCT_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
# double arithmetic in SSE2, as the 64-bit and Linux builds do it (every processor that runs
# Windows 8 or later has SSE2): the x87's extended precision compared a distance held in a
# register with one stored in memory and took the later of two equally near marks. Threads and
# callbacks that Windows starts on a stack of 4-byte alignment are realigned.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse -mstackrealign")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse -mstackrealign")
# The tests run under the 32-bit Wine where scripts/wine32.sh could set it up here
# (-DMCT_WINE32=ON); without it the tree is built and inspected, not run.
if(MCT_WINE32)
  get_filename_component(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine32.sh ABSOLUTE)
endif()
