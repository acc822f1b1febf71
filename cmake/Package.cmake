# What `cmake --install` puts under the prefix, and the Debian package CPack makes of
# it: /usr/bin/zelvo (the "deb" kind of the executable), the desktop entry, hicolor
# icons, AppStream metainfo, and the copyright and changelog Debian asks for.
include(GNUInstallDirs)

if(NOT DEFINED ZELVO_APP_ID)
  set(ZELVO_APP_ID gg.zelvo.desktop)
endif()
if(DEFINED ZELVO_VERSION)
  set(zelvo_pkg_version ${ZELVO_VERSION})
else()
  set(zelvo_pkg_version ${PROJECT_VERSION})
endif()

set(pkg_dir ${CMAKE_BINARY_DIR}/packaging)
string(TIMESTAMP zelvo_pkg_date "%Y-%m-%d" UTC)
string(TIMESTAMP zelvo_pkg_date_rfc "%a, %d %b %Y %H:%M:%S +0000" UTC)

set(APP_ID ${ZELVO_APP_ID})
set(EXEC zelvo)
set(VERSION ${zelvo_pkg_version})
set(DATE ${zelvo_pkg_date})
set(DATE_RFC2822 ${zelvo_pkg_date_rfc})
configure_file(${CMAKE_SOURCE_DIR}/packaging/desktop.in ${pkg_dir}/${ZELVO_APP_ID}.desktop @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/metainfo.xml.in
  ${pkg_dir}/${ZELVO_APP_ID}.metainfo.xml @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${pkg_dir}/changelog @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/zelvo.1.in ${pkg_dir}/zelvo.1 @ONLY)

# Debian wants the changelog and the manual page compressed, reproducibly (no name, no
# time stamp).
find_program(GZIP gzip REQUIRED)
foreach(doc changelog zelvo.1)
  add_custom_command(OUTPUT ${pkg_dir}/${doc}.gz
    COMMAND ${GZIP} -9nc ${pkg_dir}/${doc} > ${pkg_dir}/${doc}.gz
    DEPENDS ${pkg_dir}/${doc} VERBATIM)
endforeach()
add_custom_target(zelvo_docs ALL DEPENDS ${pkg_dir}/changelog.gz ${pkg_dir}/zelvo.1.gz)

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(TARGETS zelvo-deb RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${pkg_dir}/${ZELVO_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${pkg_dir}/${ZELVO_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(icon "32x32:32x32.png" "128x128:128x128.png" "256x256:128x128@2x.png")
  string(REPLACE ":" ";" parts ${icon})
  list(GET parts 0 size)
  list(GET parts 1 file)
  install(FILES ${CMAKE_SOURCE_DIR}/icons/${file}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps RENAME ${ZELVO_APP_ID}.png)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/icons/icon.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${ZELVO_APP_ID}.svg)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${pkg_dir}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zelvo)
install(FILES ${pkg_dir}/zelvo.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# What the packaging script needs to know of this build.
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE zelvo_deb_arch
  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
file(WRITE ${pkg_dir}/package.env
  "VERSION=${zelvo_pkg_version}\nAPP_ID=${ZELVO_APP_ID}\nARCH=${CMAKE_SYSTEM_PROCESSOR}\nDEB_ARCH=${zelvo_deb_arch}\nSTRIP=${CMAKE_STRIP}\n")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zelvo)
set(CPACK_PACKAGE_VERSION ${zelvo_pkg_version})
set(CPACK_PACKAGE_VENDOR Zelvo)
set(CPACK_PACKAGE_CONTACT "Zelvo <desktop@zelvo.gg>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop companion for Zelvo game-server hosting")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Sign in once through the browser, then see the state of each rented game
server and copy its address, browse the plans and read past orders. F3 hides
and shows the window beside a running game.")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://zelvo.gg)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The keyring keeps the sign-in; pkexec lets an update install the next package.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring, pkexec")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
