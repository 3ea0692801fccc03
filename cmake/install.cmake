# What `make install` puts under PREFIX and the Debian package under /usr:
# the programs, their manual pages (built from man/*.scd), bash completion,
# and the examples with the tour under the documentation directory.
# Included at the end of the top-level CMakeLists.txt, once every program's
# target exists.
include(GNUInstallDirs)

# The version is the banner's, so that the two cannot disagree.
file(STRINGS ${CMAKE_SOURCE_DIR}/src/app/app.h ZOREK_BANNER_LINE REGEX "BANNER_TEXT = \"ZOREK version ")
string(REGEX REPLACE ".*ZOREK version ([0-9.]+).*" "\\1" ZOREK_VERSION "${ZOREK_BANNER_LINE}")
if(NOT ZOREK_VERSION MATCHES "^[0-9]+(\\.[0-9]+)*$")
  message(FATAL_ERROR "no version in the banner of src/app/app.h")
endif()

# The date the manual pages show: the release's (packaging/changelog), not
# the day of the build, so that every build writes the same pages.
set(ZOREK_RELEASE_EPOCH 1797724800) # 2026-12-20 00:00 UTC

# Directories that an install makes are 755 whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The Debian package's tree installs the Debian copyright and changelog in
# the place of LICENSE.
option(ZOREK_DEBIAN_PACKAGE "Install the files of the Debian package's documentation directory" OFF)

# Everything that is installed, built by one target (make install, make package).
add_custom_target(installable)

# ---- programs ----------------------------------------------------------------

set(ZOREK_PROGRAMS zorek)
if(TARGET zorek-script)
  list(APPEND ZOREK_PROGRAMS zorek-script)
endif()
install(TARGETS ${ZOREK_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
add_dependencies(installable ${ZOREK_PROGRAMS})

# Bash completion: one file per command name, loaded when the command is
# first completed.
foreach(program ${ZOREK_PROGRAMS})
  install(FILES ${CMAKE_SOURCE_DIR}/completion/${program}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
endforeach()

# ---- manual pages ------------------------------------------------------------

# man/NAME.SECTION.scd becomes NAME.SECTION.gz in man/ of the build tree,
# installed into manSECTION.
find_program(ZOREK_SCDOC scdoc)
find_program(ZOREK_GZIP gzip)
if(NOT ZOREK_SCDOC OR NOT ZOREK_GZIP)
  message(FATAL_ERROR "scdoc and gzip are needed for the manual pages (tools/install-deps installs them)")
endif()
file(GLOB ZOREK_MAN_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/man/*.scd)
set(ZOREK_MAN_PAGES)
foreach(source ${ZOREK_MAN_SOURCES})
  get_filename_component(file ${source} NAME)
  if(NOT file MATCHES "^(.+)\\.([1-9])\\.scd$")
    message(FATAL_ERROR "man/${file}: a manual page's source is named NAME.SECTION.scd")
  endif()
  set(page ${CMAKE_MATCH_1}.${CMAKE_MATCH_2})
  set(section ${CMAKE_MATCH_2})
  set(output ${CMAKE_BINARY_DIR}/man/${page}.gz)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    # gzip -n: no name or time in the header, so the file is the same on
    # every build.
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${ZOREK_RELEASE_EPOCH}
            sh -c "\"$0\" < \"$1\" | \"$2\" -n -9 > \"$3.tmp\" && mv \"$3.tmp\" \"$3\""
            ${ZOREK_SCDOC} ${source} ${ZOREK_GZIP} ${output}
    DEPENDS ${source}
    COMMENT "Manual page ${page}"
    VERBATIM)
  install(FILES ${output} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
  list(APPEND ZOREK_MAN_PAGES ${output})
endforeach()
add_custom_target(man ALL DEPENDS ${ZOREK_MAN_PAGES})
add_dependencies(installable man)

# ---- examples and the tour ---------------------------------------------------

# The tour as the build makes it in examples/ of the build tree (the scripts
# built from their sources, the pictures, tour.sh), with the sources beside
# it as examples of the source form.
set(ZOREK_TOUR_DIR ${CMAKE_BINARY_DIR}/examples)
file(GLOB ZOREK_TOUR_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/examples/*.zs)
add_dependencies(installable tour)
# Plain files, tour.sh included: nothing under the documentation directory
# is executable, so the tour runs as `sh .../tour.sh zorek`.
install(DIRECTORY ${ZOREK_TOUR_DIR}/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(FILES ${CMAKE_SOURCE_DIR}/examples/README.md ${ZOREK_TOUR_SOURCES}
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# ---- documentation ---------------------------------------------------------

if(ZOREK_DEBIAN_PACKAGE)
  set(ZOREK_DEBIAN_CHANGELOG ${CMAKE_BINARY_DIR}/changelog.Debian.gz)
  add_custom_command(
    OUTPUT ${ZOREK_DEBIAN_CHANGELOG}
    COMMAND sh -c "\"$0\" -n -9 < \"$1\" > \"$2\"" ${ZOREK_GZIP} ${CMAKE_SOURCE_DIR}/packaging/changelog
            ${ZOREK_DEBIAN_CHANGELOG}
    DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog
    VERBATIM)
  add_custom_target(debian_changelog DEPENDS ${ZOREK_DEBIAN_CHANGELOG})
  add_dependencies(installable debian_changelog)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${ZOREK_DEBIAN_CHANGELOG} DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
  install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# ---- tests -----------------------------------------------------------------

add_test(NAME man_pages_render_without_warnings
         COMMAND sh ${CMAKE_SOURCE_DIR}/tests/install/man_pages_test.sh ${CMAKE_BINARY_DIR}/man)
add_test(NAME bash_completion COMMAND bash ${CMAKE_SOURCE_DIR}/tests/install/completion_test.sh
                                      ${CMAKE_SOURCE_DIR}/completion)
add_test(NAME install_and_uninstall_under_destdir
         COMMAND sh ${CMAKE_SOURCE_DIR}/tests/install/install_test.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
set_tests_properties(install_and_uninstall_under_destdir PROPERTIES TIMEOUT 300)

include(${CMAKE_CURRENT_LIST_DIR}/package.cmake)
