# What the build fixes for the self-update: the update base and the two Ed25519 public keys
# (manifest and package), compiled into `update_built()` (library melvok_update_built).
#
# A release gives both keys at configure time as 44-character Base64 texts. With none given
# and MELVOK_DEV_UPDATE_KEYS on (the default), the build makes a throwaway pair per key with
# tools/melvok-sign into <build>/update-keys/ (manifest.secret, manifest.public,
# package.secret, package.public), once: a later build keeps them. The development service
# signs with the secret halves there. With the option off and no keys the keys are empty, and
# every update check answers no_key.

# The default base: the development service's /updates/desktop/ at the origin of the REST root.
if(MELVOK_API_BASE MATCHES "^(https?://[^/]+)")
  set(melvok_update_base_default "${CMAKE_MATCH_1}/updates/desktop/")
else()
  set(melvok_update_base_default "")
endif()
set(MELVOK_UPDATE_BASE "${melvok_update_base_default}" CACHE STRING
    "Update endpoint base URL (its path ends in desktop/)")
set(MELVOK_UPDATE_MANIFEST_KEY "" CACHE STRING "Ed25519 public key of the update manifests (44-character Base64)")
set(MELVOK_UPDATE_PACKAGE_KEY "" CACHE STRING "Ed25519 public key of the update packages (44-character Base64)")
option(MELVOK_DEV_UPDATE_KEYS "Without release keys, make a throwaway key pair per key in the build folder" ON)

if(NOT MELVOK_UPDATE_BASE MATCHES "^https?://[^/\"\\\\ \t\r\n]+(/[^\"\\\\ \t\r\n]*)?/desktop/$")
  message(FATAL_ERROR "MELVOK_UPDATE_BASE: \"${MELVOK_UPDATE_BASE}\" is not an http(s) URL whose path ends in desktop/")
endif()
# 32 bytes in standard Base64: 43 characters of its alphabet and one "=".
string(REPEAT "[A-Za-z0-9+/]" 43 melvok_base64_43)
foreach(key MELVOK_UPDATE_MANIFEST_KEY MELVOK_UPDATE_PACKAGE_KEY)
  if(NOT "${${key}}" STREQUAL "" AND NOT "${${key}}" MATCHES "^${melvok_base64_43}=$")
    message(FATAL_ERROR "${key}: a public key is 44 characters of standard Base64 (32 bytes)")
  endif()
endforeach()

set(MELVOK_UPDATE_KEYS_DIR "${CMAKE_BINARY_DIR}/update-keys")
set(melvok_update_built_cpp "${CMAKE_BINARY_DIR}/generated/update_built.cpp")
set(melvok_update_built_script "${CMAKE_CURRENT_LIST_DIR}/update_built.cmake")

# The signing tool (tools/melvok-sign) is a target of a folder added later; the build step
# below names it, which CMake resolves once every folder is read.
if(MELVOK_UPDATE_MANIFEST_KEY STREQUAL "" AND MELVOK_UPDATE_PACKAGE_KEY STREQUAL "" AND MELVOK_DEV_UPDATE_KEYS)
  # Made at build time by the signing tool, then read back into the generated source; the
  # step runs on every build but changes the source only when the keys change.
  add_custom_target(melvok_update_keys
    COMMAND ${CMAKE_COMMAND} -DSIGN=$<TARGET_FILE:melvok-sign> -DKEYS=${MELVOK_UPDATE_KEYS_DIR}
            -DOUT=${melvok_update_built_cpp} -DBASE=${MELVOK_UPDATE_BASE} -P ${melvok_update_built_script}
    BYPRODUCTS ${melvok_update_built_cpp}
    COMMENT "Development update keys in ${MELVOK_UPDATE_KEYS_DIR}"
    VERBATIM)
  add_dependencies(melvok_update_keys melvok-sign)
  if(NOT EXISTS ${melvok_update_built_cpp})
    # A first source so that the library has one before the first build step (empty keys).
    execute_process(COMMAND ${CMAKE_COMMAND} -DOUT=${melvok_update_built_cpp} -DBASE=${MELVOK_UPDATE_BASE}
                    -P ${melvok_update_built_script})
  endif()
else()
  execute_process(COMMAND ${CMAKE_COMMAND} -DOUT=${melvok_update_built_cpp} -DBASE=${MELVOK_UPDATE_BASE}
                  -DMANIFEST_KEY=${MELVOK_UPDATE_MANIFEST_KEY} -DPACKAGE_KEY=${MELVOK_UPDATE_PACKAGE_KEY}
                  -P ${melvok_update_built_script}
                  RESULT_VARIABLE melvok_update_built_rc)
  if(NOT melvok_update_built_rc EQUAL 0)
    message(FATAL_ERROR "could not write ${melvok_update_built_cpp}")
  endif()
endif()

add_library(melvok_update_built STATIC ${melvok_update_built_cpp})
target_include_directories(melvok_update_built PUBLIC ${CMAKE_SOURCE_DIR}/src)
melvok_strict(melvok_update_built)
if(TARGET melvok_update_keys)
  add_dependencies(melvok_update_built melvok_update_keys)
endif()
