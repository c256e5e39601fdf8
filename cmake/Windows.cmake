# Windows: PLENK.dll in the host's C++ ABI (Microsoft's), for 32-bit (x86)
# or 64-bit (x64) hosts as the toolchain says, the Windows test hosts, the
# fixtures of the Wine tests, and the Wine tests themselves.
#
# Nothing is linked from Microsoft: lld-link runs with /nodefaultlib, the
# libraries have no C run-time start-up (/noentry), and the import libraries
# of the system DLLs are made here from .def files of our own, one set per
# architecture (platform/win32/x86, platform/win32/x64). On x86 the .def
# files name the stdcall functions with their @N sizes and llvm-dlltool's -k
# imports them undecorated, as the DLLs export them; x64 has one calling
# convention and no decorations.
#
# No function of these images has a page of locals or more: clang would
# call a stack probe (_chkstk, __chkstk) for it, which no .def file lists,
# so such a function fails to link.
include(CTest)
enable_language(RC)

if(CMAKE_SYSTEM_PROCESSOR STREQUAL "AMD64")
  set(PLENK_WINDOWS_ARCH x64)
  set(PLENK_LINK_MACHINE x64)
  set(PLENK_DLLTOOL_OPTIONS -m i386:x86-64)
  # The C names of symbols as the linker sees them: no leading underscore.
  set(PLENK_C_SYMBOL_PREFIX "")
else()
  set(PLENK_WINDOWS_ARCH x86)
  set(PLENK_LINK_MACHINE x86)
  set(PLENK_DLLTOOL_OPTIONS -m i386 -k)
  set(PLENK_C_SYMBOL_PREFIX "_")
endif()
set(PLENK_DEF_DIR ${PROJECT_SOURCE_DIR}/platform/win32/${PLENK_WINDOWS_ARCH})

set(PLENK_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion -Werror)
set(PLENK_WINDOWS_COMPILE_OPTIONS -fno-stack-protector -nostdinc++)

# lld-link called directly, so that nothing but what a target names is linked.
foreach(lang C CXX)
  set(CMAKE_${lang}_CREATE_SHARED_LIBRARY
      "<CMAKE_LINKER> /nologo /dll /noentry /nodefaultlib /machine:${PLENK_LINK_MACHINE} <LINK_FLAGS> <OBJECTS> /out:<TARGET> /implib:<TARGET_IMPLIB> <LINK_LIBRARIES>")
  set(CMAKE_${lang}_CREATE_SHARED_MODULE "${CMAKE_${lang}_CREATE_SHARED_LIBRARY}")
  set(CMAKE_${lang}_LINK_EXECUTABLE
      "<CMAKE_LINKER> /nologo /nodefaultlib /machine:${PLENK_LINK_MACHINE} /subsystem:console <LINK_FLAGS> <OBJECTS> /out:<TARGET> <LINK_LIBRARIES>")
  set(CMAKE_${lang}_CREATE_CONSOLE_EXE "")
endforeach()

# An import library from a .def file, made at build time, and a target that
# makes it; the library's path is left in the variable named by result.
function(plenk_import_library result def)
  get_filename_component(dll ${def} NAME_WE)
  get_filename_component(group ${def} DIRECTORY)
  get_filename_component(group ${group} NAME)
  set(dir ${CMAKE_BINARY_DIR}/importlibs/${group})
  set(lib ${dir}/${dll}.lib)
  add_custom_command(OUTPUT ${lib}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND ${PLENK_DLLTOOL} ${PLENK_DLLTOOL_OPTIONS} -d ${def} -l ${lib}
      DEPENDS ${def}
      COMMENT "Import library ${group}/${dll}.lib")
  add_custom_target(plenk_import_library_${group}_${dll} DEPENDS ${lib})
  set(${result} ${lib} PARENT_SCOPE)
endfunction()

# Import libraries of the system DLLs, from platform/win32/<arch>/*.def.
file(GLOB PLENK_IMPORT_DEFS CONFIGURE_DEPENDS ${PLENK_DEF_DIR}/*.def)
add_custom_target(plenk_import_libraries)
foreach(def ${PLENK_IMPORT_DEFS})
  get_filename_component(dll ${def} NAME_WE)
  plenk_import_library(lib ${def})
  set(PLENK_IMPORT_LIBRARY_${dll} ${lib})
  add_dependencies(plenk_import_libraries plenk_import_library_${PLENK_WINDOWS_ARCH}_${dll})
endforeach()

# Links a Windows target against the import libraries of the named system
# DLLs (kernel32, user32, advapi32, msvcrt, odbccp32, version).
function(plenk_windows_link target)
  add_dependencies(${target} plenk_import_libraries)
  foreach(dll ${ARGN})
    target_link_libraries(${target} PRIVATE ${PLENK_IMPORT_LIBRARY_${dll}})
  endforeach()
endfunction()

# What C++ code of the Microsoft ABI expects from Microsoft's own run-time,
# which is not linked: on x86 the load configuration with the safe exception
# handler table (x64 unwinds by tables and needs neither); type_info's
# virtual table, at which RTTI descriptors point (both in
# platform/win32/MsvcRuntime.cpp); and __std_terminate, called where an
# exception would leave a noexcept function, for which msvcrt.dll's terminate
# serves where the run-time does not export __std_terminate itself.
function(plenk_msvc_runtime target)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/platform/win32/MsvcRuntime.cpp)
  if(PLENK_WINDOWS_ARCH STREQUAL "x86")
    target_link_options(${target} PRIVATE /safeseh)
  endif()
  target_link_options(${target} PRIVATE
      "/alternatename:??_7type_info@@6B@=${PLENK_C_SYMBOL_PREFIX}plenk_type_info_vftable"
      "/alternatename:${PLENK_C_SYMBOL_PREFIX}__std_terminate=?terminate@@YAXXZ")
endfunction()

# A version resource for a target, made from the project's version (the one
# place it is written, CMakeLists.txt): FILEVERSION and PRODUCTVERSION with
# four parts, the strings with the version as written. The description ends
# in the image's bitness, "(32-bit)" or "(64-bit)", so that the file's
# properties tell the two builds apart.
function(plenk_version_resource target description)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(PLENK_VERSION_FILE_TYPE 1)
    set(suffix .exe)
  else()
    set(PLENK_VERSION_FILE_TYPE 2)
    set(suffix .dll)
  endif()
  get_target_property(output_name ${target} OUTPUT_NAME)
  if(NOT output_name)
    set(output_name ${target})
  endif()
  if(PLENK_WINDOWS_ARCH STREQUAL "x64")
    set(PLENK_VERSION_DESCRIPTION "${description} (64-bit)")
  else()
    set(PLENK_VERSION_DESCRIPTION "${description} (32-bit)")
  endif()
  set(PLENK_VERSION_INTERNAL_NAME ${output_name})
  set(PLENK_VERSION_FILE_NAME ${output_name}${suffix})
  set(commas)
  foreach(part MAJOR MINOR PATCH TWEAK)
    if(PROJECT_VERSION_${part} STREQUAL "")
      list(APPEND commas 0)
    else()
      list(APPEND commas ${PROJECT_VERSION_${part}})
    endif()
  endforeach()
  string(REPLACE ";" "," PLENK_VERSION_COMMAS "${commas}")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/VersionResource.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()

add_library(PLENK SHARED ${PLENK_LOGIC_SOURCES} platform/win32.cpp)
target_include_directories(PLENK PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_options(PLENK PRIVATE ${PLENK_WARNINGS} ${PLENK_WINDOWS_COMPILE_OPTIONS})
target_link_options(PLENK PRIVATE /def:${PROJECT_SOURCE_DIR}/tag/PLENK.def)
plenk_msvc_runtime(PLENK)
plenk_windows_link(PLENK kernel32 user32 advapi32 msvcrt)
set_target_properties(PLENK PROPERTIES PREFIX "" LINK_DEPENDS ${PROJECT_SOURCE_DIR}/tag/PLENK.def)
plenk_version_resource(PLENK "PLENK tag library: ODBC data sources for MySQL")

add_subdirectory(tools/plenk-driver)
add_subdirectory(tools/wintesthost)
add_subdirectory(tools/wintaghost)
if(BUILD_TESTING)
  add_subdirectory(tests/wine)
endif()
