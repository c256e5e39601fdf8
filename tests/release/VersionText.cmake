# Every place that writes the release's version as text names PLENK_VERSION:
#   CHANGELOG.md         its newest released entry, "## VERSION (YYYY-MM-DD)"
#   README.md, docs/linux.md   every package and zip file name
#   the man page         its .TH line and its VERSION section
#   taghost --version    when taghost has the option
set(failures)

file(READ ${PLENK_SOURCE_DIR}/CHANGELOG.md changelog)
# An entry "## VERSION (unreleased)" above it is the next release's, not yet made.
string(REGEX MATCH "\n## ([^ \n]+) \\([0-9]" newest "${changelog}")
if(NOT CMAKE_MATCH_1 STREQUAL PLENK_VERSION)
  list(APPEND failures "CHANGELOG.md: the newest released entry is \"${CMAKE_MATCH_1}\", expected \"${PLENK_VERSION}\"")
endif()
string(REGEX MATCH "\n## ([^ \n]+) \\(unreleased\\)" unreleased "${changelog}")
if(unreleased AND NOT CMAKE_MATCH_1 VERSION_GREATER PLENK_VERSION)
  list(APPEND failures "CHANGELOG.md: the unreleased entry \"${CMAKE_MATCH_1}\" is not newer than ${PLENK_VERSION}")
endif()

foreach(document README.md docs/linux.md)
  file(READ ${PLENK_SOURCE_DIR}/${document} text)
  string(REGEX MATCHALL "plenk(-mysql-driver)?_[^_ ]+_amd64\\.deb|plenk-[0-9][^ ]*-windows-x(86|64)\\.zip" names "${text}")
  if(document STREQUAL "README.md" AND NOT names)
    list(APPEND failures "README.md: no package or zip file name")
  endif()
  foreach(name ${names})
    string(REGEX REPLACE "^plenk(-mysql-driver)?[_-]([^_]+)[_-](amd64\\.deb|windows-x(86|64)\\.zip)$" "\\2" found "${name}")
    if(NOT found STREQUAL PLENK_VERSION)
      list(APPEND failures "${document}: ${name} is of version ${found}, expected ${PLENK_VERSION}")
    endif()
  endforeach()
endforeach()

file(READ ${PLENK_MAN_PAGE} man)
string(REGEX MATCH "\n?\\.TH TAGHOST 1 \"[^\"]*\" \"PLENK ([^\"]*)\"" header "${man}")
if(NOT CMAKE_MATCH_1 STREQUAL PLENK_VERSION)
  list(APPEND failures "taghost.1: the .TH line names \"${CMAKE_MATCH_1}\", expected \"${PLENK_VERSION}\"")
endif()
string(FIND "${man}" "taghost of PLENK ${PLENK_VERSION}." in_text)
if(in_text EQUAL -1)
  list(APPEND failures "taghost.1: the VERSION section does not name PLENK ${PLENK_VERSION}")
endif()

execute_process(COMMAND ${PLENK_TAGHOST} --version RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_QUIET)
if(status EQUAL 0)
  string(FIND "${output}" "${PLENK_VERSION}" at)
  if(at EQUAL -1)
    list(APPEND failures "taghost --version prints \"${output}\", expected it to name ${PLENK_VERSION}")
  endif()
else()
  message(STATUS "taghost has no --version: not compared")
endif()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "The version as text disagrees with project(PLENK VERSION ${PLENK_VERSION}):\n  ${text}")
endif()
message(STATUS "The version as text agrees with project(): ${PLENK_VERSION}")
