# Sources of the lock gate, the dispatcher, the command table, the long waits and the shell's
# own commands (relative to this folder). src/app/CMakeLists.txt includes this list.
set(MELVOK_APP_COMMAND_SOURCES
  args.cpp
  command_table.cpp
  commands_checks.cpp
  commands_links.cpp
  commands_live.cpp
  commands_settings.cpp
  commands_state.cpp
  commands_status.cpp
  commands_switches.cpp
  commands_waits.cpp
  commands_window.cpp
  dispatch.cpp
  emoji.cpp
  emoji_data.cpp
  ui_language.cpp
  waits.cpp
)

# The source revision the program is built from, for `app_version`: the checkout's commit
# (MELVOK_SOURCE_REVISION overrides it, for builds made outside a checkout). The file is
# rewritten only when the revision changes, so a build after a commit relinks and no more.
set(MELVOK_SOURCE_REVISION "" CACHE STRING "Source revision (40 hexadecimal digits) to report")
set(melvok_revision_cpp ${CMAKE_CURRENT_BINARY_DIR}/source_revision.cpp)
set(melvok_revision_script ${CMAKE_CURRENT_BINARY_DIR}/source_revision.cmake)
file(WRITE ${melvok_revision_script} [=[
set(rev "${OVERRIDE}")
if(NOT rev MATCHES "^[0-9a-f]+$")
  execute_process(COMMAND git -C "${SOURCE}" rev-parse --verify -q HEAD
    OUTPUT_VARIABLE rev RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT rc EQUAL 0)
    set(rev "")
  endif()
endif()
string(TOLOWER "${rev}" rev)
if(NOT rev MATCHES "^[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]$")
  # No commit to name (a checkout without history): all zeros.
  set(rev "0000000000000000000000000000000000000000")
endif()
set(text "extern \"C\" const char melvok_source_revision[] = \"${rev}\";\n")
set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
]=])
add_custom_target(melvok_source_revision_stamp
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_SOURCE_DIR} -DOUT=${melvok_revision_cpp}
          -DOVERRIDE=${MELVOK_SOURCE_REVISION} -P ${melvok_revision_script}
  BYPRODUCTS ${melvok_revision_cpp}
  COMMENT "Reading the source revision"
  VERBATIM)
if(NOT EXISTS ${melvok_revision_cpp})
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_SOURCE_DIR} -DOUT=${melvok_revision_cpp}
                  -DOVERRIDE=${MELVOK_SOURCE_REVISION} -P ${melvok_revision_script})
endif()
add_library(melvok_source_revision STATIC ${melvok_revision_cpp})
add_dependencies(melvok_source_revision melvok_source_revision_stamp)

find_package(nlohmann_json REQUIRED)
set(MELVOK_APP_COMMAND_LIBS
  melvok_service
  melvok_live
  melvok_crypto
  melvok_emoji_data
  melvok_source_revision
  nlohmann_json::nlohmann_json
)
