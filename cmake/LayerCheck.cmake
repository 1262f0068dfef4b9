# The layers of src/: which folders the code of each folder may include from.
#
# Included from the top CMakeLists.txt it adds the CTest test `layer_check` (label `app`),
# which runs this same file as a script over src/:
#   cmake -DMELVOK_LAYER_SRC=<src folder> -P cmake/LayerCheck.cmake
# The script reads every `#include "<folder>/..."` line of every source file below
# src/<folder>/ and fails, naming file, line and include, where <folder> reaches a folder of
# src/ that its row does not allow. A quoted include that names a file beside the including
# file (a path relative to it) is the folder's own. A folder of src/ without a row fails
# too, so a new folder says where it stands.
#
# One row a folder: "<folder>: <folders it may include from>", its own folder listed too;
# "*" allows every folder (the program-level folders, until their rows are narrowed).
# The feature folders: each may use the others' states and helpers and everything below the
# features, never the start-up above them.
set(MELVOK_FEATURE_FOLDERS
  calls callwin chat checks conversations desktop emoji files ground link lock messages people place
  preview settings stickers window)
set(MELVOK_BELOW_FEATURES commands shell live rtc service base melvok-crypto)
set(MELVOK_LAYERS
  "base: base"
  "melvok-crypto: melvok-crypto base"
  "service: service base"
  "rtc: rtc service base"
  "live: live service base"
  "shell: shell service base"
  "commands: commands shell service base"
  "app: *"
  "screen-helper: screen-helper"
  "install-update: install-update desktop"
  "speech-helper: speech-helper"
)
list(JOIN MELVOK_FEATURE_FOLDERS " " melvok_features_text)
list(JOIN MELVOK_BELOW_FEATURES " " melvok_below_text)
foreach(feature IN LISTS MELVOK_FEATURE_FOLDERS)
  list(APPEND MELVOK_LAYERS "${feature}: ${melvok_features_text} ${melvok_below_text}")
endforeach()

if(NOT CMAKE_SCRIPT_MODE_FILE)
  if(MELVOK_TESTS)
    add_test(NAME layer_check
      COMMAND ${CMAKE_COMMAND} -DMELVOK_LAYER_SRC=${CMAKE_SOURCE_DIR}/src -P ${CMAKE_CURRENT_LIST_FILE})
    set_tests_properties(layer_check PROPERTIES LABELS app)

    # The check itself is checked on two small trees made here: one reach upwards and one
    # folder without a row must each be reported.
    set(fixture ${CMAKE_BINARY_DIR}/layer_check_fixtures)
    file(WRITE ${fixture}/upward/src/app/states.hpp "#pragma once\n")
    file(WRITE ${fixture}/upward/src/live/own.hpp "#pragma once\n")
    file(WRITE ${fixture}/upward/src/live/reach.cpp
      "#include \"live/own.hpp\"\n#include \"own.hpp\"\n#include <vector>\n  #  include \"app/states.hpp\"\n")
    file(WRITE ${fixture}/unlisted/src/base/ok.cpp "#include \"base/ok.hpp\"\n")
    file(WRITE ${fixture}/unlisted/src/newfolder/x.cpp "#include \"base/ok.hpp\"\n")
    add_test(NAME layer_check_finds_an_upward_include
      COMMAND ${CMAKE_COMMAND} -DMELVOK_LAYER_SRC=${fixture}/upward/src -P ${CMAKE_CURRENT_LIST_FILE})
    add_test(NAME layer_check_finds_a_folder_without_a_row
      COMMAND ${CMAKE_COMMAND} -DMELVOK_LAYER_SRC=${fixture}/unlisted/src -P ${CMAKE_CURRENT_LIST_FILE})
    set_tests_properties(layer_check_finds_an_upward_include PROPERTIES LABELS app
      PASS_REGULAR_EXPRESSION "live/reach.cpp:4: includes \"app/states.hpp\" \\(live may include from: live service base\\)")
    set_tests_properties(layer_check_finds_a_folder_without_a_row PROPERTIES LABELS app
      PASS_REGULAR_EXPRESSION "src/newfolder has no row in the layer table")
  endif()
  return()
endif()

# --- The script ---------------------------------------------------------------------------
cmake_minimum_required(VERSION 3.25)
if(NOT MELVOK_LAYER_SRC OR NOT IS_DIRECTORY "${MELVOK_LAYER_SRC}")
  message(FATAL_ERROR "layer check: MELVOK_LAYER_SRC must name the src folder")
endif()

foreach(row IN LISTS MELVOK_LAYERS)
  if(NOT row MATCHES "^([^: ]+): *(.+)$")
    message(FATAL_ERROR "layer check: a row is not \"<folder>: <folders>\": ${row}")
  endif()
  string(REPLACE " " ";" allowed "${CMAKE_MATCH_2}")
  set(layer_${CMAKE_MATCH_1} "${allowed}")
  set(layer_known_${CMAKE_MATCH_1} TRUE)
endforeach()

file(GLOB folders LIST_DIRECTORIES true RELATIVE "${MELVOK_LAYER_SRC}" "${MELVOK_LAYER_SRC}/*")
set(src_folders)
foreach(f IN LISTS folders)
  if(IS_DIRECTORY "${MELVOK_LAYER_SRC}/${f}")
    list(APPEND src_folders "${f}")
  endif()
endforeach()
list(SORT src_folders)

set(faults)
foreach(folder IN LISTS src_folders)
  if(NOT layer_known_${folder})
    list(APPEND faults "src/${folder} has no row in the layer table (cmake/LayerCheck.cmake)")
    continue()
  endif()
  set(allowed "${layer_${folder}}")
  if("*" IN_LIST allowed)
    continue()
  endif()
  string(REPLACE ";" " " allowed_text "${allowed}")
  file(GLOB_RECURSE sources RELATIVE "${MELVOK_LAYER_SRC}"
    "${MELVOK_LAYER_SRC}/${folder}/*.hpp" "${MELVOK_LAYER_SRC}/${folder}/*.cpp"
    "${MELVOK_LAYER_SRC}/${folder}/*.h" "${MELVOK_LAYER_SRC}/${folder}/*.cc"
    "${MELVOK_LAYER_SRC}/${folder}/*.ipp" "${MELVOK_LAYER_SRC}/${folder}/*.inl")
  list(SORT sources)
  foreach(source IN LISTS sources)
    get_filename_component(here "${MELVOK_LAYER_SRC}/${source}" DIRECTORY)
    # One list item a line: the characters CMake lists give a meaning (";" and brackets)
    # are taken out first; an include line never holds them.
    file(READ "${MELVOK_LAYER_SRC}/${source}" text)
    string(REPLACE ";" "" text "${text}")
    string(REPLACE "[" "(" text "${text}")
    string(REPLACE "]" ")" text "${text}")
    string(REPLACE "\n" ";" lines "${text}")
    set(number 0)
    foreach(line IN LISTS lines)
      math(EXPR number "${number} + 1")
      if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"(([^\"/]+)/[^\"]*)\"")
        continue()
      endif()
      set(target "${CMAKE_MATCH_1}")
      set(reached "${CMAKE_MATCH_2}")
      # A file beside the including one, or a folder of src/ that is not a layer.
      if(EXISTS "${here}/${target}" OR NOT reached IN_LIST src_folders)
        continue()
      endif()
      if(NOT reached IN_LIST allowed)
        list(APPEND faults "${source}:${number}: includes \"${target}\" (${folder} may include from: ${allowed_text})")
      endif()
    endforeach()
  endforeach()
endforeach()

if(faults)
  list(LENGTH faults count)
  string(REPLACE ";" "\n  " listed "${faults}")
  message(FATAL_ERROR "layer check: ${count} include(s) reach above their layer\n  ${listed}")
endif()
message(STATUS "layer check: ${MELVOK_LAYER_SRC} keeps its layers")
