# mct_windows_program(TARGET PRODUCT DESCRIPTION): on Windows, gives a window program its icon
# and version resource, Qt's own Russian texts built in, and of the static Qt's plugins only the
# Windows platform (and the Vista style, the default).
function(mct_windows_program target product description)
  if(NOT WIN32)
    return()
  endif()
  set(MCT_RC_TARGET ${target})
  set(MCT_RC_PRODUCT ${product})
  set(MCT_RC_DESCRIPTION ${description})
  set(MCT_RC_ICON ${CMAKE_SOURCE_DIR}/packaging/windows/${target}.ico)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/program.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc @ONLY)

  # qtbase_ru.qm is the same file on every platform: Debian's is built in.
  find_file(MCT_QTBASE_RU_QM qtbase_ru.qm
    PATHS /usr/share/qt5/translations NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT MCT_QTBASE_RU_QM)
    message(FATAL_ERROR "qtbase_ru.qm not found: install qttranslations5-l10n")
  endif()
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${target}_translations.qrc
    "<RCC><qresource prefix=\"/translations\">"
    "<file alias=\"qtbase_ru.qm\">${MCT_QTBASE_RU_QM}</file></qresource></RCC>\n")
  set_target_properties(${target} PROPERTIES AUTORCC ON)
  mct_qt_plugins(${target} Qt5::QWindowsIntegrationPlugin Qt5::QWindowsVistaStylePlugin)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc
    ${CMAKE_CURRENT_BINARY_DIR}/${target}_translations.qrc)
endfunction()

# A window test program on Windows runs on the offscreen platform.
function(mct_windows_test target)
  mct_qt_plugins(${target} Qt5::QOffscreenIntegrationPlugin Qt5::QWindowsVistaStylePlugin)
endfunction()

# mct_qt_plugins(TARGET [PLUGIN...]): a static Qt links every plugin it has into each target
# that uses it; this names the ones TARGET takes (none for a library: the programs choose).
function(mct_qt_plugins target)
  if(NOT WIN32)
    return()
  endif()
  foreach(type platforms imageformats styles generic bearer printsupport)
    set_property(TARGET ${target} PROPERTY QT_PLUGINS_${type} none)
  endforeach()
  set_property(TARGET ${target} PROPERTY QT_PLUGINS ${ARGN})
endfunction()
