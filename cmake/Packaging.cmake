# Hardening of the program and its Debian package (cpack -G DEB).
# Included last: it works on the targets the subdirectories have defined.

# --- Hardening ---------------------------------------------------------------
# The flags Debian's own builds use. Off for the sanitizer builds (the
# sanitizers bring their own checks and the two do not mix well) and for
# unoptimised builds, where _FORTIFY_SOURCE does nothing.
if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$" AND NOT COMDEBUG_SANITIZE)
  set(comdebugHardenDefault ON)
else()
  set(comdebugHardenDefault OFF)
endif()
option(COMDEBUG_HARDEN "Build the program with Debian's hardening flags" ${comdebugHardenDefault})
if(COMDEBUG_HARDEN AND COMDEBUG_SANITIZE)
  message(FATAL_ERROR "COMDEBUG_HARDEN and COMDEBUG_SANITIZE do not go together")
endif()

# The program and every library of ours that is linked into it.
function(comdebug_link_closure target out)
  set(seen ${${out}})
  if(target IN_LIST seen)
    return()
  endif()
  list(APPEND seen ${target})
  get_target_property(libs ${target} LINK_LIBRARIES)
  foreach(lib IN LISTS libs)
    if(TARGET ${lib})
      get_target_property(imported ${lib} IMPORTED)
      get_target_property(type ${lib} TYPE)
      if(NOT imported AND NOT type STREQUAL "INTERFACE_LIBRARY")
        comdebug_link_closure(${lib} seen)
      endif()
    endif()
  endforeach()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

if(COMDEBUG_HARDEN)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)
  set(hardenedTargets "")
  comdebug_link_closure(comdebug hardenedTargets)
  set(hardenCompile -fstack-protector-strong -fstack-clash-protection -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i.86)$")
    list(APPEND hardenCompile -fcf-protection)
  endif()
  foreach(target IN LISTS hardenedTargets)
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_compile_options(${target} PRIVATE ${hardenCompile})
  endforeach()
  target_link_options(comdebug PRIVATE LINKER:-z,relro LINKER:-z,now)
  message(STATUS "Hardened: ${hardenedTargets}")
endif()

# --- Debian package ----------------------------------------------------------
include(GNUInstallDirs)
set(COMDEBUG_MAINTAINER "Seed 17f9be64 maintainers <maintainers@users.noreply.c-seed-17f9be64.example>"
  CACHE STRING "Maintainer field of the Debian package")
set(COMDEBUG_HOMEPAGE "https://www.kestrune.example/" CACHE STRING "Homepage of the package")

# Debian wants a copyright file and a changelog in the package's doc folder;
# a native package (no Debian revision) names the changelog changelog.gz.
set(packageDocDir ${CMAKE_CURRENT_BINARY_DIR}/package-doc)
string(TIMESTAMP changelogDate "%a, %d %b %Y %H:%M:%S +0000" UTC)
string(TIMESTAMP copyrightYear "%Y" UTC)
file(WRITE ${packageDocDir}/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: comdebug\n"
  "Upstream-Contact: ${COMDEBUG_MAINTAINER}\n"
  "Source: ${COMDEBUG_HOMEPAGE}\n"
  "\n"
  "Files: *\n"
  "Copyright: ${copyrightYear} The comdebug developers\n"
  "License: LicenseRef-proprietary\n"
  " All rights reserved. No licence to copy, modify or redistribute this\n"
  " software has been granted.\n")
file(WRITE ${packageDocDir}/changelog
  "comdebug (${PROJECT_VERSION}) unstable; urgency=medium\n"
  "\n"
  "  * Release ${PROJECT_VERSION}.\n"
  "\n"
  " -- ${COMDEBUG_MAINTAINER}  ${changelogDate}\n")
# -n leaves the name and time out of the gzip header, so the same changelog
# always gives the same bytes.
add_custom_command(OUTPUT ${packageDocDir}/changelog.gz
  COMMAND gzip -9 -n -c changelog > changelog.gz
  DEPENDS ${packageDocDir}/changelog
  WORKING_DIRECTORY ${packageDocDir}
  VERBATIM)
add_custom_target(comdebug_package_doc ALL DEPENDS ${packageDocDir}/changelog.gz)
install(FILES ${packageDocDir}/copyright ${packageDocDir}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/comdebug)

execute_process(COMMAND dpkg --print-architecture
  OUTPUT_VARIABLE debianArchitecture OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME comdebug)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${COMDEBUG_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${COMDEBUG_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${COMDEBUG_HOMEPAGE})
if(debianArchitecture)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${debianArchitecture})
endif()
# The synopsis is the project's description; this is the extended one.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "A desktop program for talking to devices on a serial port: pick a port\n"
  "and its line settings, open it, watch every byte that arrives (as HEX,\n"
  "sixteen to a line, or as text) and type bytes to send (HEX pairs or text).")
string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
# The libraries come from the binary (dpkg-shlibdeps); two run-time needs it
# cannot see: the window icon is an SVG read through Qt's SVG plugin, loaded
# at run time, and the Chinese labels need a font with those glyphs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6, fonts-wqy-microhei")
# Qt's own dialogs and buttons in Chinese; without them they speak English.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n")

include(CPack)
