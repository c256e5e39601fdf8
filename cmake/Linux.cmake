# Linux: PLENK.so on unixODBC, taghost, and the tests.
include(CTest)
find_package(PkgConfig REQUIRED)

pkg_get_variable(PLENK_ODBCINST_LIBDIR odbcinst libdir)
pkg_get_variable(PLENK_ODBC_SYSCONFDIR_DEFAULT odbc sysconfdir)
if(NOT PLENK_ODBCINST_LIBDIR)
  message(FATAL_ERROR "unixODBC's pkg-config data is missing: apt-get install unixodbc-dev")
endif()
if(NOT PLENK_ODBC_SYSCONFDIR_DEFAULT)
  set(PLENK_ODBC_SYSCONFDIR_DEFAULT /etc)
endif()
set(PLENK_SYSTEM_DIRECTORY "${PLENK_ODBCINST_LIBDIR}" CACHE PATH
    "Directory of the system's copy of the ODBC installer library")
set(PLENK_ODBC_SYSCONFDIR "${PLENK_ODBC_SYSCONFDIR_DEFAULT}" CACHE PATH
    "unixODBC's built-in directory of odbcinst.ini")

set(PLENK_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion -Werror)

# One object library per use: the shipped one, and one with the hooks that
# let unit tests start each case from a freshly loaded library.
function(plenk_logic_library name)
  add_library(${name} OBJECT ${PLENK_LOGIC_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${PLENK_WARNINGS} -nostdinc++ -fvisibility=hidden)
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

plenk_logic_library(plenk_logic)
plenk_logic_library(plenk_logic_testable)
target_compile_definitions(plenk_logic_testable PUBLIC PLENK_TEST_HOOKS)

# PLENK.so for a given system directory and built-in unixODBC directory. The
# shipped one uses the system's; the tests build one that points at scratch
# directories of their own.
function(plenk_shared_library name system_directory odbc_sysconfdir)
  add_library(${name} SHARED $<TARGET_OBJECTS:plenk_logic> platform/posix.cpp platform/posix/IniSections.c
      platform/ascii_mbsicmp.cpp)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${PLENK_WARNINGS} $<$<COMPILE_LANGUAGE:CXX>:-nostdinc++> -fvisibility=hidden)
  target_compile_definitions(${name} PRIVATE
      PLENK_SYSTEM_DIRECTORY="${system_directory}"
      PLENK_ODBC_SYSCONFDIR="${odbc_sysconfdir}")
  target_link_options(${name} PRIVATE
      -Wl,--version-script=${PROJECT_SOURCE_DIR}/tag/PLENK.map -Wl,--no-undefined)
  target_link_libraries(${name} PRIVATE dl)
  set_target_properties(${name} PROPERTIES PREFIX "" LINK_DEPENDS ${PROJECT_SOURCE_DIR}/tag/PLENK.map)
endfunction()

plenk_shared_library(PLENK "${PLENK_SYSTEM_DIRECTORY}" "${PLENK_ODBC_SYSCONFDIR}")

add_subdirectory(tools/taghost)
add_subdirectory(tools/setup)
if(BUILD_TESTING)
  # The tests' PLENK.so, whose system directory and built-in unixODBC
  # directory are scratch directories of their own.
  plenk_shared_library(PLENK_scratch "${CMAKE_BINARY_DIR}/scratch-system" "${CMAKE_BINARY_DIR}/scratch-sysconf")
  add_subdirectory(tests)
endif()

option(PLENK_BUILD_BENCHMARKS "Build the benchmarks in bench/ (Google Benchmark)" OFF)
if(PLENK_BUILD_BENCHMARKS)
  add_subdirectory(bench)
endif()
