# The Debian package (cpack -G DEB): wavebox and wavebox-plot in /usr/bin,
# their manual pages gzip-compressed, the copyright file and the changelog.
# The plain install (cmake --install) keeps the manual pages uncompressed:
# those are the component `manual`, which the package leaves out; the
# package's own files are the component `debian`, which only CPack installs.

set(WAVEBOX_DEB_MAINTAINER
    "wavebox maintainers <maintainers@users.noreply.c-seed-603b00e5.example>"
    CACHE STRING "The Maintainer field of the Debian package")

# Debian compresses manual pages and the changelog with gzip -9n: the name
# and time of the file left out, so the same sources give the same package.
set(deb_files ${PROJECT_BINARY_DIR}/debian)
set(deb_outputs)
foreach(source doc/wavebox.1 doc/wavebox-plot.1 cmake/debian/changelog)
  cmake_path(GET source FILENAME name)
  set(compressed ${deb_files}/${name}.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${deb_files}
    COMMAND sh -c "gzip -9n -c \"$0\" > \"$1\"" ${PROJECT_SOURCE_DIR}/${source} ${compressed}
    DEPENDS ${source} VERBATIM)
  list(APPEND deb_outputs ${compressed})
endforeach()
add_custom_target(wavebox_debian_files ALL DEPENDS ${deb_outputs})

# The changelog's latest entry names the version it packs.
file(STRINGS cmake/debian/changelog latest_entry LIMIT_COUNT 1)
if(NOT latest_entry MATCHES "^wavebox \\(${PROJECT_VERSION}\\) ")
  message(WARNING "cmake/debian/changelog: the latest entry is not for version "
                  "${PROJECT_VERSION}: add one before packing this version")
endif()

install(FILES ${deb_files}/wavebox.1.gz ${deb_files}/wavebox-plot.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES cmake/debian/copyright ${deb_files}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
# One package of the programs (the unnamed component) and the Debian files.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Unspecified debian)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${WAVEBOX_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
# The libraries the programs link come from dpkg-shlibdeps. wavebox-plot
# draws its pictures through gnuplot; the one without X is enough for PNG
# files and for the terminal.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnuplot-nox | gnuplot")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "particle in a box, advanced through one period of its phase")
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "wavebox asks for an energy level n, builds the box eigenstate\n"
  "sin(n pi x) sin(n pi y) on an 11 x 11 grid of the unit square, advances\n"
  "it through one full period of its phase with 90000 forward-Euler steps\n"
  "of the free-particle wave equation and writes the real part of the\n"
  "result to Result.txt, the same to the last bit on every machine.\n"
  "\n"
  "wavebox-plot draws a result file as a heat map, through gnuplot or on\n"
  "the terminal.")
# Debian ships programs without their debugging information.
set(CPACK_WAVEBOX_STRIP "${CMAKE_STRIP}")
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian/strip.cmake)
include(CPack)
