# What `cmake --install` puts under the prefix, and the Debian package CPack makes of
# it: /usr/bin/zelvo (the kind ZELVO_INSTALL_KIND names: "deb" for the package,
# "distro" for a distribution's own build), the desktop entry, hicolor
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

# Release dates and notes come from packaging/changelog (Debian's format, newest
# first), never from the clock, so two builds of one commit are the same bytes.
set(changelog_file ${CMAKE_SOURCE_DIR}/packaging/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog_file})
file(READ ${changelog_file} zelvo_changelog)
# One list item a line; a note's own semicolons are kept aside meanwhile.
string(REPLACE ";" "<semicolon>" changelog_lines "${zelvo_changelog}")
string(REPLACE "\n" ";" changelog_lines "${changelog_lines}")
set(zelvo_releases "")
set(zelvo_release_versions "")
set(zelvo_top_trailer "")
set(notes "")
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
function(zelvo_xml_escape out text)
  string(REPLACE "&" "&amp;" text "${text}")
  string(REPLACE "<" "&lt;" text "${text}")
  string(REPLACE ">" "&gt;" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
foreach(line IN LISTS changelog_lines)
  if(line MATCHES "^zelvo \\(([^)]+)\\) ")
    set(version ${CMAKE_MATCH_1})
    set(notes "")
  elseif(line MATCHES "^  \\* (.+)$")
    string(REPLACE "<semicolon>" ";" note "${CMAKE_MATCH_1}")
    zelvo_xml_escape(note "${note}")
    string(APPEND notes "          <li>${note}</li>\n")
  elseif(line MATCHES "^ -- .+>  [A-Z][a-z][a-z], ([0-9][0-9]?) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
    set(trailer "${line}")
    set(day ${CMAKE_MATCH_1})
    set(year ${CMAKE_MATCH_3})
    list(FIND months "${CMAKE_MATCH_2}" month)
    if(month LESS 0)
      message(FATAL_ERROR "packaging/changelog: no month in '${line}'")
    endif()
    math(EXPR month "${month} + 1" OUTPUT_FORMAT DECIMAL)
    if(month LESS 10)
      set(month 0${month})
    endif()
    if(day LESS 10)
      set(day 0${day})
    endif()
    set(date ${year}-${month}-${day})
    if(NOT zelvo_top_trailer)
      set(zelvo_top_trailer "${trailer}")
      set(zelvo_top_date ${date})
    endif()
    list(APPEND zelvo_release_versions ${version})
    string(APPEND zelvo_releases "    <release version=\"${version}\" date=\"${date}\">\n"
      "      <description>\n        <ul>\n${notes}        </ul>\n      </description>\n    </release>\n")
  endif()
endforeach()
if(NOT PROJECT_VERSION IN_LIST zelvo_release_versions)
  message(FATAL_ERROR "packaging/changelog has no entry for version ${PROJECT_VERSION}")
endif()
# A build of another version (a development copy) says so, dated like the newest entry.
if(NOT zelvo_pkg_version IN_LIST zelvo_release_versions)
  string(PREPEND zelvo_changelog "zelvo (${zelvo_pkg_version}) UNRELEASED; urgency=medium\n\n"
    "  * Development build.\n\n${zelvo_top_trailer}\n\n")
  string(PREPEND zelvo_releases "    <release version=\"${zelvo_pkg_version}\" date=\"${zelvo_top_date}\" type=\"development\"/>\n")
endif()
file(CONFIGURE OUTPUT ${pkg_dir}/changelog CONTENT "${zelvo_changelog}" @ONLY)

# The screenshots of the real host (make appstream-screenshots takes them from the
# host's screenshot suite), published beside each release.
set(zelvo_screenshots "")
foreach(shot "servers:Your servers and their addresses:Tes serveurs et leurs adresses"
    "offers:The plans of each game:Les offres de chaque jeu"
    "account:Your account and orders:Ton compte et tes commandes"
    "signin:Sign in through your browser:Connexion depuis ton navigateur")
  string(REPLACE ":" ";" parts "${shot}")
  list(GET parts 0 file)
  list(GET parts 1 caption)
  list(GET parts 2 caption_fr)
  if(NOT EXISTS ${CMAKE_SOURCE_DIR}/packaging/screenshots/${file}.png)
    message(FATAL_ERROR "packaging/screenshots/${file}.png is missing")
  endif()
  if(file STREQUAL "servers")
    set(type " type=\"default\"")
  else()
    set(type "")
  endif()
  string(APPEND zelvo_screenshots "    <screenshot${type}>\n"
    "      <caption>${caption}</caption>\n      <caption xml:lang=\"fr\">${caption_fr}</caption>\n"
    "      <image type=\"source\" width=\"960\" height=\"620\">https://zelvo.gg/desktop/screenshots/${file}.png</image>\n"
    "    </screenshot>\n")
endforeach()

set(APP_ID ${ZELVO_APP_ID})
set(EXEC zelvo)
set(NAME Zelvo)
set(VERSION ${zelvo_pkg_version})
set(SCREENSHOTS "${zelvo_screenshots}")
set(RELEASES "${zelvo_releases}")
configure_file(${CMAKE_SOURCE_DIR}/packaging/desktop.in ${pkg_dir}/${ZELVO_APP_ID}.desktop @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/metainfo.xml.in
  ${pkg_dir}/${ZELVO_APP_ID}.metainfo.xml @ONLY)
set(DATE ${zelvo_top_date})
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
install(TARGETS zelvo-${ZELVO_INSTALL_KIND} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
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
