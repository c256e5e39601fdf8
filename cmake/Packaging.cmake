# What a user installs, and the release packages CPack makes from it.
#
# Linux: one build, two Debian packages (components):
#   plenk               PLENK.so (a plug-in that hosts load by path, so not on
#                       the linker's path), the driver setup library among
#                       Debian's ODBC drivers, taghost with its man page, the
#                       documentation and the example pages;
#   plenk-mysql-driver  registers MariaDB Connector/ODBC as the driver "MySQL"
#                       with that setup library (its postinst and postrm).
# Windows: one zip for the build's bitness: PLENK.dll, plenk-driver.exe,
# taghost.exe with the example pages, for trying the tag by hand, and their
# texts with Windows line ends. scripts/package.sh makes all of them into dist/; by hand:
#   cmake --preset linux -B build/release/linux -DBUILD_TESTING=OFF
#   cmake --build build/release/linux && (cd build/release/linux && cpack)

# The Debian way, whatever the project's name is spelt like.
set(CMAKE_INSTALL_DOCDIR "share/doc/plenk" CACHE PATH "Documentation directory (DATAROOTDIR/doc/plenk)")
include(GNUInstallDirs)

set(PLENK_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(PLENK_GENERATED_DIR ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${PLENK_GENERATED_DIR})

# The release date is the one of the changelog's entry for this version.
file(READ ${PROJECT_SOURCE_DIR}/CHANGELOG.md PLENK_CHANGELOG)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
string(REGEX MATCH "\n## ${PROJECT_VERSION} \\(([0-9]+-[0-9]+-[0-9]+)\\)" PLENK_CHANGELOG_ENTRY "${PLENK_CHANGELOG}")
if(PLENK_CHANGELOG_ENTRY)
  set(PLENK_RELEASE_DATE ${CMAKE_MATCH_1})
  string(SUBSTRING ${PLENK_RELEASE_DATE} 0 4 PLENK_RELEASE_YEAR)
else()
  message(WARNING "CHANGELOG.md has no entry \"## ${PROJECT_VERSION} (YYYY-MM-DD)\" for this version")
  set(PLENK_RELEASE_DATE "unreleased")
  string(TIMESTAMP PLENK_RELEASE_YEAR "%Y" UTC)
endif()

set(PLENK_PACKAGE_MAINTAINER "The PLENK authors <plenk@example.org>" CACHE STRING
    "Maintainer of the Debian packages, as NAME <ADDRESS>")

# A copy of a text file with Windows line ends, for the zips.
function(plenk_crlf_copy source destination)
  file(READ ${source} text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${destination} "${text}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
endfunction()

# gzip -9n, as Debian compresses man pages and changelogs: no name, no time.
function(plenk_gzip source destination)
  execute_process(COMMAND gzip -9nc INPUT_FILE ${source} OUTPUT_FILE ${destination}
                  RESULT_VARIABLE status)
  if(status)
    message(FATAL_ERROR "gzip ${source} failed: ${status}")
  endif()
endfunction()

set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME plenk)
set(CPACK_PACKAGE_VENDOR "the PLENK authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${PLENK_PACKAGE_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/dist)

if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(PLENK_WINDOWS_BITNESS x64)
  else()
    set(PLENK_WINDOWS_BITNESS x86)
  endif()
  set(PLENK_WINDOWS_TEXTS ${PLENK_GENERATED_DIR}/windows)
  # The zip's own README, for its bitness (packaging/windows/README.md.in),
  # links only files that the zip holds; tests/release/check-artifacts.sh
  # renders it the same way to compare.
  if(PLENK_WINDOWS_BITNESS STREQUAL "x64")
    set(PLENK_ZIP_ARCH x64)
    set(PLENK_ZIP_BITS 64-bit)
    set(PLENK_ZIP_OTHER_ARCH x86)
    set(PLENK_ZIP_OTHER_BITS 32-bit)
    set(PLENK_ZIP_PE "PE32+, x86-64")
    set(PLENK_ZIP_WINDOWS "64-bit only")
    set(PLENK_ZIP_DATA_SOURCE_KEY "`HKEY_LOCAL_MACHINE\\Software\\ODBC\\ODBC.INI`")
    set(PLENK_ZIP_ODBCAD32 "`C:\\Windows\\System32\\odbcad32.exe`")
  else()
    set(PLENK_ZIP_ARCH x86)
    set(PLENK_ZIP_BITS 32-bit)
    set(PLENK_ZIP_OTHER_ARCH x64)
    set(PLENK_ZIP_OTHER_BITS 64-bit)
    set(PLENK_ZIP_PE "PE32, i386")
    set(PLENK_ZIP_WINDOWS "32-bit or 64-bit")
    set(PLENK_ZIP_DATA_SOURCE_KEY
        "`HKEY_LOCAL_MACHINE\\Software\\ODBC\\ODBC.INI` (on 64-bit Windows `HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\ODBC\\ODBC.INI`)")
    set(PLENK_ZIP_ODBCAD32 "`C:\\Windows\\SysWOW64\\odbcad32.exe` on 64-bit Windows, `C:\\Windows\\System32\\odbcad32.exe` on 32-bit Windows")
  endif()
  configure_file(${PLENK_PACKAGING_DIR}/windows/README.md.in ${PLENK_GENERATED_DIR}/README-windows.md @ONLY)
  plenk_crlf_copy(${PLENK_GENERATED_DIR}/README-windows.md ${PLENK_WINDOWS_TEXTS}/README.md)
  plenk_crlf_copy(${PROJECT_SOURCE_DIR}/docs/windows.md ${PLENK_WINDOWS_TEXTS}/docs/windows.md)
  plenk_crlf_copy(${PROJECT_SOURCE_DIR}/LICENSE ${PLENK_WINDOWS_TEXTS}/LICENSE)
  set(PLENK_WINDOWS_EXAMPLES add-datasource.html remove-datasource.html shop.settings)
  set(PLENK_WINDOWS_EXAMPLE_FILES)
  foreach(example ${PLENK_WINDOWS_EXAMPLES})
    plenk_crlf_copy(${PROJECT_SOURCE_DIR}/examples/${example} ${PLENK_WINDOWS_TEXTS}/examples/${example})
    list(APPEND PLENK_WINDOWS_EXAMPLE_FILES ${PLENK_WINDOWS_TEXTS}/examples/${example})
  endforeach()

  # The DLL alone, without its import library: a host loads it by name.
  # plenk-driver.exe and taghost.exe beside it, and README.md with them at
  # the top; the example pages for taghost in examples/.
  install(FILES $<TARGET_FILE:PLENK> $<TARGET_FILE:plenk-driver> $<TARGET_FILE:wintaghost> DESTINATION .
          COMPONENT plenk)
  install(FILES ${PLENK_WINDOWS_EXAMPLE_FILES} DESTINATION examples COMPONENT plenk)
  install(FILES ${PLENK_WINDOWS_TEXTS}/README.md ${PLENK_WINDOWS_TEXTS}/LICENSE DESTINATION . COMPONENT plenk)
  install(FILES ${PLENK_WINDOWS_TEXTS}/docs/windows.md DESTINATION docs COMPONENT plenk)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/images/installer-error.png DESTINATION docs/images COMPONENT plenk)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME plenk-${PROJECT_VERSION}-windows-${PLENK_WINDOWS_BITNESS})
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
  include(CPack)
  return()
endif()

# Linux.
# GNUInstallDirs picks the library directory for the prefix configured; where
# it picked its own default, the same rule is applied again to the prefix
# given when installing (packaging/install-libdir.cmake.in). A library
# directory set by hand is kept.
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(PLENK_MULTIARCH_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE})
else()
  set(PLENK_MULTIARCH_LIBDIR lib)
endif()
# Where the package puts the tag library, for taghost's help and its man
# page, and the setup library, for the maintainer scripts.
set(PLENK_PACKAGED_LIBRARY /usr/${PLENK_MULTIARCH_LIBDIR}/plenk/PLENK.so)
set(PLENK_PACKAGED_SETUP_LIBRARY /usr/${PLENK_MULTIARCH_LIBDIR}/odbc/libplenksetup.so)
target_compile_definitions(taghost PRIVATE PLENK_PACKAGED_LIBRARY="${PLENK_PACKAGED_LIBRARY}")
if(CMAKE_INSTALL_LIBDIR STREQUAL "lib" OR CMAKE_INSTALL_LIBDIR STREQUAL PLENK_MULTIARCH_LIBDIR)
  configure_file(${PLENK_PACKAGING_DIR}/install-libdir.cmake.in ${PLENK_GENERATED_DIR}/install-libdir.cmake @ONLY)
  install(SCRIPT ${PLENK_GENERATED_DIR}/install-libdir.cmake ALL_COMPONENTS)
  set(PLENK_LIBDIR "\${PLENK_INSTALL_LIBDIR}")
else()
  set(PLENK_LIBDIR ${CMAKE_INSTALL_LIBDIR})
  set(PLENK_INSTALLED_SETUP_LIBRARY ${CMAKE_INSTALL_FULL_LIBDIR}/odbc/libplenksetup.so)
  set(PLENK_MARIADB_CONNECTOR ${CMAKE_INSTALL_FULL_LIBDIR}/odbc/libmaodbc.so)
  configure_file(${PLENK_PACKAGING_DIR}/mysql-driver/odbcinst.ini.in ${PLENK_GENERATED_DIR}/odbcinst.ini @ONLY)
endif()

if(NOT PLENK_SYSTEM_DIRECTORY STREQUAL PLENK_ODBCINST_LIBDIR)
  message(WARNING "PLENK_SYSTEM_DIRECTORY is ${PLENK_SYSTEM_DIRECTORY}, not the system's ${PLENK_ODBCINST_LIBDIR}: "
                  "an installed PLENK.so would look for the installer library there")
endif()

file(READ ${PROJECT_SOURCE_DIR}/LICENSE PLENK_LICENSE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
# The permission paragraphs, in the copyright file's form: indented, a lone "." for an empty line.
string(REGEX REPLACE "^.*Copyright[^\n]*\n\n" "" PLENK_LICENSE_PARAGRAPHS "${PLENK_LICENSE}")
string(REGEX REPLACE "\n+$" "" PLENK_LICENSE_PARAGRAPHS "${PLENK_LICENSE_PARAGRAPHS}")
string(REPLACE "\n\n" "\n.\n" PLENK_LICENSE_PARAGRAPHS "${PLENK_LICENSE_PARAGRAPHS}")
string(REPLACE "\n" "\n " PLENK_LICENSE_PARAGRAPHS " ${PLENK_LICENSE_PARAGRAPHS}")
configure_file(${PLENK_PACKAGING_DIR}/copyright.in ${PLENK_GENERATED_DIR}/copyright @ONLY)

execute_process(
    COMMAND ${PLENK_PACKAGING_DIR}/debian-changelog.sh ${PROJECT_SOURCE_DIR}/CHANGELOG.md plenk "${PLENK_PACKAGE_MAINTAINER}"
    OUTPUT_FILE ${PLENK_GENERATED_DIR}/changelog
    RESULT_VARIABLE status)
if(status)
  message(FATAL_ERROR "The Debian changelog could not be made from CHANGELOG.md")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PLENK_PACKAGING_DIR}/debian-changelog.sh)
plenk_gzip(${PLENK_GENERATED_DIR}/changelog ${PLENK_GENERATED_DIR}/changelog.gz)

# What an upgrade asks of an administrator, as NEWS.Debian (apt-listchanges shows it).
execute_process(
    COMMAND ${PLENK_PACKAGING_DIR}/debian-changelog.sh --news ${PLENK_PACKAGING_DIR}/NEWS.md plenk
            "${PLENK_PACKAGE_MAINTAINER}"
    OUTPUT_FILE ${PLENK_GENERATED_DIR}/NEWS.Debian
    RESULT_VARIABLE status)
if(status)
  message(FATAL_ERROR "NEWS.Debian could not be made from packaging/NEWS.md")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PLENK_PACKAGING_DIR}/NEWS.md)
plenk_gzip(${PLENK_GENERATED_DIR}/NEWS.Debian ${PLENK_GENERATED_DIR}/NEWS.Debian.gz)

configure_file(${PLENK_PACKAGING_DIR}/plenk/postrm.in ${PLENK_GENERATED_DIR}/plenk/postrm @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

configure_file(${PLENK_PACKAGING_DIR}/taghost.1.in ${PLENK_GENERATED_DIR}/taghost.1 @ONLY)
plenk_gzip(${PLENK_GENERATED_DIR}/taghost.1 ${PLENK_GENERATED_DIR}/taghost.1.gz)

# Component plenk.
install(TARGETS PLENK LIBRARY DESTINATION ${PLENK_LIBDIR}/plenk COMPONENT plenk)
install(TARGETS plenksetup LIBRARY DESTINATION ${PLENK_LIBDIR}/odbc COMPONENT plenk)
install(TARGETS taghost RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT plenk)
install(FILES ${PLENK_GENERATED_DIR}/taghost.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT plenk)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PLENK_GENERATED_DIR}/copyright ${PLENK_GENERATED_DIR}/changelog.gz
              ${PLENK_GENERATED_DIR}/NEWS.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT plenk)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs COMPONENT plenk)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT plenk)

# Component driver.
install(FILES ${PLENK_GENERATED_DIR}/odbcinst.ini
        DESTINATION ${CMAKE_INSTALL_DATADIR}/plenk-mysql-driver COMPONENT driver)
install(FILES ${PLENK_GENERATED_DIR}/copyright ${PLENK_GENERATED_DIR}/changelog.gz
              ${PLENK_GENERATED_DIR}/NEWS.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/plenk-mysql-driver COMPONENT driver)

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL plenk driver)
set(CPACK_STRIP_FILES ON)
# Installed for the package with the prefix /usr itself (and DESTDIR), so
# that the library directory is chosen for /usr.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PLENK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION database)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SOURCE plenk)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

set(CPACK_DEBIAN_PLENK_PACKAGE_NAME plenk)
set(CPACK_DEBIAN_PLENK_PACKAGE_SOURCE plenk)
# The run-times as the shlibs say; libodbcinst2 through the setup library,
# which links it (PLENK.so itself loads it on demand).
set(CPACK_DEBIAN_PLENK_PACKAGE_SHLIBDEPS ON)
# Without the driver "MySQL" every ADD fails, as with Debian's ODBC drivers
# without their registration.
set(CPACK_DEBIAN_PLENK_PACKAGE_RECOMMENDS plenk-mysql-driver)
set(CPACK_DEBIAN_PLENK_PACKAGE_CONTROL_EXTRA ${PLENK_GENERATED_DIR}/plenk/postrm)
# Each component's first line is its package's synopsis.
set(CPACK_COMPONENT_PLENK_DESCRIPTION "tag library that manages ODBC data sources for a tag host
PLENK is a tag library for tag hosts. A site's pages create and remove
system ODBC data sources of the driver \"MySQL\" with the tag CFX_PLENK,
through the system's ODBC installer.
.
This package holds PLENK.so for unixODBC, the driver setup library
libplenksetup.so, through which unixODBC adds and removes data sources of
drivers that ship none, and taghost, a small tag host that runs the tag from
the command line or renders template pages.")

set(CPACK_DEBIAN_DRIVER_PACKAGE_NAME plenk-mysql-driver)
set(CPACK_DEBIAN_DRIVER_PACKAGE_SOURCE plenk)
set(CPACK_DEBIAN_DRIVER_PACKAGE_DEPENDS "plenk (= ${PROJECT_VERSION}), odbc-mariadb, odbcinst")
set(CPACK_DEBIAN_DRIVER_PACKAGE_CONTROL_EXTRA
    ${PLENK_PACKAGING_DIR}/mysql-driver/postinst ${PLENK_PACKAGING_DIR}/mysql-driver/postrm)
set(CPACK_COMPONENT_DRIVER_DESCRIPTION "MariaDB Connector/ODBC registered as the driver \"MySQL\" for PLENK
Registers MariaDB Connector/ODBC with unixODBC as the driver \"MySQL\",
with PLENK's driver setup library as its Setup, so that PLENK's tag can
create data sources for it. A driver \"MySQL\" that is registered already is
left as it is, and removing the package takes away only the registration
that it made.")

include(CPack)
