# make uninstall: cmake -DMANIFEST=FILE -DPREFIX=DIR -P cmake/uninstall.cmake,
# with DESTDIR in the environment as it was for the install.  Removes each
# file that the install's manifest lists (paths without DESTDIR) under
# DESTDIR, then the documentation directories that this leaves empty, and
# the manifest itself.  Nothing else is touched.
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "make uninstall: this build tree installed nothing under DESTDIR='$ENV{DESTDIR}' "
                      "PREFIX='${PREFIX}' (no ${MANIFEST})")
endif()
file(STRINGS "${MANIFEST}" ZOREK_INSTALLED)
foreach(path ${ZOREK_INSTALLED})
  # The manifest is ours, but a path that climbs out of DESTDIR is never
  # followed.
  if(NOT IS_ABSOLUTE "${path}" OR path MATCHES "(^|/)\\.\\.(/|$)")
    message(FATAL_ERROR "make uninstall: ${MANIFEST} lists ${path}, which is not a plain absolute path")
  endif()
endforeach()
foreach(path ${ZOREK_INSTALLED})
  set(file "$ENV{DESTDIR}${path}")
  if(EXISTS "${file}" OR IS_SYMLINK "${file}")
    message(STATUS "Removing: ${file}")
    file(REMOVE "${file}")
  endif()
  # The documentation directory (.../zorek) and its examples are ours
  # alone; bin, share/man/man1 and the like are shared and stay.  The walk
  # stops at the first directory of another name, so a DESTDIR or PREFIX
  # that holds a "zorek" of its own is never reached.
  get_filename_component(dir "${file}" DIRECTORY)
  get_filename_component(name "${dir}" NAME)
  get_filename_component(parent "${dir}" DIRECTORY)
  get_filename_component(parent_name "${parent}" NAME)
  if(name STREQUAL "examples" AND parent_name STREQUAL "zorek")
    set(ours "${dir};${parent}")
  elseif(name STREQUAL "zorek")
    set(ours "${dir}")
  else()
    set(ours "")
  endif()
  foreach(dir ${ours})
    if(NOT IS_DIRECTORY "${dir}")
      continue()
    endif()
    execute_process(COMMAND rmdir "${dir}" RESULT_VARIABLE not_empty OUTPUT_QUIET ERROR_QUIET)
    if(not_empty)
      break()
    endif()
    message(STATUS "Removing: ${dir}/")
  endforeach()
endforeach()
file(REMOVE "${MANIFEST}")
