# The Debian package: `cmake --build <dir> --target package` makes
# <dir>/tavrello-radio_<version>_<arch>.deb for the Debian release it is built on.
#
# Its version is the project's, a Debian revision, and the release: 1.0.0.0-1~deb12 on
# Debian 12, 1.0.0.0-1~deb13 on Debian 13. The two builds differ (they link different
# libraries), so they must not share a version; "~debNN" sorts the Debian 12 build below the
# Debian 13 one, so upgrading the system upgrades the tuner, and both below a plain "-1".

find_program(DPKG_QUERY dpkg-query)
if(NOT DPKG_QUERY)
  message(STATUS "No dpkg-query: no Debian package target on this system")
  return()
endif()

cmake_host_system_information(RESULT TUNER_DEBIAN_RELEASE QUERY DISTRIB_VERSION_ID)
cmake_host_system_information(RESULT TUNER_DEBIAN_CODENAME QUERY DISTRIB_VERSION_CODENAME)
if(NOT TUNER_DEBIAN_CODENAME)
  set(TUNER_DEBIAN_CODENAME unstable)
endif()
set(TUNER_DEBIAN_REVISION 1)
if(TUNER_DEBIAN_RELEASE)
  string(APPEND TUNER_DEBIAN_REVISION "~deb${TUNER_DEBIAN_RELEASE}")
endif()
set(TUNER_DEBIAN_VERSION "${PROJECT_VERSION}-${TUNER_DEBIAN_REVISION}")
set(TUNER_PACKAGE_MAINTAINER "The Tavrello developers <developers@tavrello.invalid>"
    CACHE STRING "The Maintainer field of the Debian package")

# The installed package that holds FILE, as "name:arch" (what dpkg-query takes back) in
# OUT_QUALIFIED and as a bare name in OUT_NAME.
function(tuner_owning_package file out_qualified out_name)
  file(REAL_PATH "${file}" resolved)
  foreach(candidate IN ITEMS "${file}" "${resolved}")
    execute_process(COMMAND ${DPKG_QUERY} -S "${candidate}"
                    OUTPUT_VARIABLE owners RESULT_VARIABLE failed ERROR_QUIET)
    if(NOT failed)
      break()
    endif()
  endforeach()
  if(failed)
    message(FATAL_ERROR "No installed package owns ${file}: the package could not name it "
                        "as a dependency")
  endif()
  # "libmpv2:amd64: /usr/lib/x86_64-linux-gnu/libmpv.so.2"; a diverted file lists several.
  string(REGEX MATCH "^[^,: ]+(:[a-z0-9-]+)?" qualified "${owners}")
  string(REGEX REPLACE ":.*" "" name "${qualified}")
  set(${out_qualified} "${qualified}" PARENT_SCOPE)
  set(${out_name} "${name}" PARENT_SCOPE)
endfunction()

# The media engine's library is opened with dlopen, so dpkg-shlibdeps cannot see it: depend
# on the package that holds the very file the program asks the loader for, with the minimum
# version that package declares for its users (its shlibs entry), as for a linked library.
get_filename_component(TUNER_MPV_DIRECTORY "${MPV_LIBRARY_FILE}" DIRECTORY)
if(NOT TUNER_MPV_SONAME OR NOT EXISTS "${TUNER_MPV_DIRECTORY}/${TUNER_MPV_SONAME}")
  message(FATAL_ERROR "The media engine's library '${TUNER_MPV_SONAME}' is not in "
                      "${TUNER_MPV_DIRECTORY}")
endif()
tuner_owning_package("${TUNER_MPV_DIRECTORY}/${TUNER_MPV_SONAME}" TUNER_MPV_QUALIFIED
                     TUNER_MPV_PACKAGE)
set(TUNER_MPV_DEPENDENCY "${TUNER_MPV_PACKAGE}")
execute_process(COMMAND ${DPKG_QUERY} --control-show "${TUNER_MPV_QUALIFIED}" shlibs
                OUTPUT_VARIABLE TUNER_MPV_SHLIBS ERROR_QUIET)
# libmpv.so.2 is "libmpv 2" in a shlibs file.
string(REGEX REPLACE "\\.so\\.([^.]+).*" " \\1" TUNER_MPV_SHLIBS_KEY "${TUNER_MPV_SONAME}")
string(REGEX MATCH "(^|\n)${TUNER_MPV_SHLIBS_KEY} ([^\n]+)" _ "${TUNER_MPV_SHLIBS}")
if(CMAKE_MATCH_2)
  set(TUNER_MPV_DEPENDENCY "${CMAKE_MATCH_2}")
endif()

# Qt loads its X11 platform plugin at run time too. Where it ships with Qt Gui itself (Debian
# 12 and 13 both put it in libqt6gui6) dpkg-shlibdeps already names that package.
set(TUNER_RUNTIME_DEPENDENCIES "${TUNER_MPV_DEPENDENCY}")
set(TUNER_XCB_PLUGIN ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_PLUGINS}/platforms/libqxcb.so)
get_target_property(TUNER_QT_GUI Qt6::Gui LOCATION)
if(NOT EXISTS "${TUNER_XCB_PLUGIN}")
  message(FATAL_ERROR "Qt's X11 platform plugin is not at ${TUNER_XCB_PLUGIN}")
endif()
tuner_owning_package("${TUNER_XCB_PLUGIN}" _ TUNER_XCB_PACKAGE)
tuner_owning_package("${TUNER_QT_GUI}" _ TUNER_QT_GUI_PACKAGE)
if(NOT TUNER_XCB_PACKAGE STREQUAL TUNER_QT_GUI_PACKAGE)
  string(APPEND TUNER_RUNTIME_DEPENDENCIES ", ${TUNER_XCB_PACKAGE}")
endif()
message(STATUS "Package ${TUNER_DEBIAN_VERSION}: depends at run time on "
               "${TUNER_RUNTIME_DEPENDENCIES} besides its linked libraries")

# Qt's Wayland platform plugin: without it the tuner still runs on a Wayland desktop, through
# XWayland, so it is recommended rather than required.
set(TUNER_WAYLAND_PLUGIN
    ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_PLUGINS}/platforms/libqwayland-generic.so)
if(NOT EXISTS "${TUNER_WAYLAND_PLUGIN}")
  message(FATAL_ERROR "Qt's Wayland platform plugin is not at ${TUNER_WAYLAND_PLUGIN}: "
                      "./setup.sh installs it")
endif()
tuner_owning_package("${TUNER_WAYLAND_PLUGIN}" _ TUNER_WAYLAND_PACKAGE)

# What Debian asks of every package besides the program: its licence, a changelog, a manual
# page; compressed at configure time, without a time stamp, so that builds are reproducible.
set(TUNER_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${PROJECT_NAME})
file(READ ${CMAKE_CURRENT_LIST_DIR}/copyright TUNER_COPYRIGHT)
file(READ ${PROJECT_SOURCE_DIR}/assets/fonts/LICENSE-OFL.txt TUNER_OFL)
string(REGEX REPLACE "^.*\n(SIL OPEN FONT LICENSE)" "\\1" TUNER_OFL "${TUNER_OFL}")
string(REGEX REPLACE "-----+\n" "" TUNER_OFL "${TUNER_OFL}")
string(STRIP "${TUNER_OFL}" TUNER_OFL)
string(REGEX REPLACE "\n\n+" "\n.\n" TUNER_OFL "${TUNER_OFL}")
string(REPLACE "\n" "\n " TUNER_OFL "${TUNER_OFL}")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/packaging/copyright
     "${TUNER_COPYRIGHT}\nLicense: OFL-1.1\n ${TUNER_OFL}\n")
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in
               ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.Debian @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/tavrello-radio.1
               ${CMAKE_CURRENT_BINARY_DIR}/packaging/tavrello-radio.1 COPYONLY)
foreach(file changelog.Debian tavrello-radio.1)
  execute_process(COMMAND gzip -9nf ${file}
                  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/packaging COMMAND_ERROR_IS_FATAL ANY)
endforeach()
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/copyright
              ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.Debian.gz
        DESTINATION ${TUNER_DOC_DIR})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/tavrello-radio.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT "${TUNER_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "internet radio tuner")
set(CPACK_PACKAGE_DESCRIPTION "Tavrello Radio is a small internet radio tuner. One window holds a button for
each station, grouped by network route, and an embedded player that opens the
station's stream as soon as its button is clicked. Playlists in ASX and
reference format are followed to the stream.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE "${TUNER_DEBIAN_REVISION}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TUNER_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${TUNER_RUNTIME_DEPENDENCIES}")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "${TUNER_WAYLAND_PACKAGE}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
