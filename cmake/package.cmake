# The Debian package (`make package`): CPack's DEB generator over the install
# rules of install.cmake, with the prefix /usr.  Dependencies come from
# dpkg-shlibdeps on the installed programs.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zorek)
set(CPACK_PACKAGE_VERSION ${ZOREK_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_PACKAGE_CONTACT "ZOREK developers <zorek@example.org>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "ZOREK developers <zorek@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Control files with the modes Debian policy gives them.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "viewer for GIF87a pictures and menu scripts on a terminal")
# The synopsis comes first in the control file; then this.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "ZOREK, a viewer ported from the PC under MS-DOS, shows a GIF87a picture on
the terminal until a key is pressed (as kitty or iTerm2 images, sixels or
Unicode block symbols), or plays a script: coloured text in the glyphs of
code page 437, cursor placement, pauses, labels, jumps and one-key menus,
ending with a result that becomes the exit code. Shell scripts use it as a
menu and presentation tool.")
if(TARGET zorek-script)
  string(APPEND CPACK_DEBIAN_PACKAGE_DESCRIPTION "

zorek-script builds scripts from a readable source form and back, checks
them, renders their screens to PNG and turns images into GIF87a pictures.")
  # zorek-script draws its screens with a console font read at run time.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS console-data)
endif()

# make package builds in a tree of its own and writes the .deb into build/.
set(ZOREK_PACKAGE_OUTPUT "" CACHE PATH "Where make package writes the .deb (empty: this build tree)")
if(ZOREK_PACKAGE_OUTPUT)
  set(CPACK_OUTPUT_FILE_PREFIX ${ZOREK_PACKAGE_OUTPUT})
endif()

include(CPack)
