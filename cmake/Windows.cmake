# Windows: PLENK.dll in the host's C++ ABI (Microsoft's, 32-bit), the Windows
# test host, the fixtures of the Wine tests, and the Wine tests themselves.
#
# Nothing is linked from Microsoft: lld-link runs with /nodefaultlib, the
# libraries have no C run-time start-up (/noentry), and the import libraries
# of the system DLLs are made here from .def files of our own. llvm-dlltool's
# -k imports the stdcall names undecorated, as the DLLs export them.
include(CTest)
enable_language(RC)

set(PLENK_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion -Werror)
set(PLENK_WINDOWS_COMPILE_OPTIONS -fno-stack-protector -nostdinc++)

# lld-link called directly, so that nothing but what a target names is linked.
foreach(lang C CXX)
  set(CMAKE_${lang}_CREATE_SHARED_LIBRARY
      "<CMAKE_LINKER> /nologo /dll /noentry /nodefaultlib /machine:x86 <LINK_FLAGS> <OBJECTS> /out:<TARGET> /implib:<TARGET_IMPLIB> <LINK_LIBRARIES>")
  set(CMAKE_${lang}_CREATE_SHARED_MODULE "${CMAKE_${lang}_CREATE_SHARED_LIBRARY}")
  set(CMAKE_${lang}_LINK_EXECUTABLE
      "<CMAKE_LINKER> /nologo /nodefaultlib /machine:x86 /subsystem:console <LINK_FLAGS> <OBJECTS> /out:<TARGET> <LINK_LIBRARIES>")
  set(CMAKE_${lang}_CREATE_CONSOLE_EXE "")
endforeach()

# Import libraries from platform/win32/*.def, made at build time.
set(PLENK_IMPORT_LIBRARY_DIR ${CMAKE_BINARY_DIR}/importlibs)
file(GLOB PLENK_IMPORT_DEFS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/platform/win32/*.def)
set(PLENK_IMPORT_LIBRARIES)
foreach(def ${PLENK_IMPORT_DEFS})
  get_filename_component(dll ${def} NAME_WE)
  set(lib ${PLENK_IMPORT_LIBRARY_DIR}/${dll}.lib)
  add_custom_command(OUTPUT ${lib}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PLENK_IMPORT_LIBRARY_DIR}
      COMMAND ${PLENK_DLLTOOL} -m i386 -k -d ${def} -l ${lib}
      DEPENDS ${def}
      COMMENT "Import library ${dll}.lib")
  list(APPEND PLENK_IMPORT_LIBRARIES ${lib})
  set(PLENK_IMPORT_LIBRARY_${dll} ${lib})
endforeach()
add_custom_target(plenk_import_libraries DEPENDS ${PLENK_IMPORT_LIBRARIES})

# Links a Windows target against the import libraries of the named system
# DLLs (kernel32, user32, advapi32, msvcrt, odbccp32).
function(plenk_windows_link target)
  add_dependencies(${target} plenk_import_libraries)
  foreach(dll ${ARGN})
    target_link_libraries(${target} PRIVATE ${PLENK_IMPORT_LIBRARY_${dll}})
  endforeach()
endfunction()

# What C++ code of the Microsoft ABI expects from Microsoft's own run-time,
# which is not linked: the load configuration with the safe exception handler
# table, and type_info's virtual table, at which RTTI descriptors point (both
# in platform/win32/MsvcRuntime.cpp); and __std_terminate, called where an
# exception would leave a noexcept function, for which msvcrt.dll's terminate
# serves.
function(plenk_msvc_runtime target)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/platform/win32/MsvcRuntime.cpp)
  target_link_options(${target} PRIVATE
      /safeseh
      "/alternatename:??_7type_info@@6B@=_plenk_type_info_vftable"
      "/alternatename:___std_terminate=?terminate@@YAXXZ")
endfunction()

add_library(PLENK SHARED ${PLENK_LOGIC_SOURCES} platform/win32.cpp)
target_include_directories(PLENK PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_options(PLENK PRIVATE ${PLENK_WARNINGS} ${PLENK_WINDOWS_COMPILE_OPTIONS})
target_link_options(PLENK PRIVATE /def:${PROJECT_SOURCE_DIR}/tag/PLENK.def)
plenk_msvc_runtime(PLENK)
plenk_windows_link(PLENK kernel32 user32 advapi32 msvcrt)
set_target_properties(PLENK PROPERTIES PREFIX "" LINK_DEPENDS ${PROJECT_SOURCE_DIR}/tag/PLENK.def)

add_subdirectory(tools/wintesthost)
if(BUILD_TESTING)
  add_subdirectory(tests/wine)
endif()
