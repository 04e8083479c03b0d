# Shared part of the MinGW-w64 cross toolchains; MCT_MINGW_TRIPLET names the target.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${MCT_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MCT_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MCT_MINGW_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${MCT_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs and DLLs carry their C++ runtime, so that nothing has to be found beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# A static Qt for MinGW (scripts/qt-mingw.sh) is found as part of the target's file system.
if(MCT_QT_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${MCT_QT_PREFIX})
endif()
# So are static GDAL, PROJ and SQLite for MinGW (scripts/gdal-mingw.sh).
if(MCT_GDAL_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${MCT_GDAL_PREFIX})
endif()
