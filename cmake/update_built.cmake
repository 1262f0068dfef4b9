# Writes the source of `update_built()` (OUT) from the update base (BASE) and the public keys:
# MANIFEST_KEY and PACKAGE_KEY as given, or, with SIGN and KEYS, the development pair in KEYS,
# made there with the signing tool when a half is missing. The file is rewritten only when
# its text changes, so an unchanged key relinks nothing.
#   cmake -DOUT=... -DBASE=... [-DMANIFEST_KEY=... -DPACKAGE_KEY=...] [-DSIGN=... -DKEYS=...] -P update_built.cmake
if(DEFINED SIGN AND DEFINED KEYS)
  foreach(name manifest package)
    if(NOT EXISTS "${KEYS}/${name}.public" OR NOT EXISTS "${KEYS}/${name}.secret")
      file(REMOVE "${KEYS}/${name}.public" "${KEYS}/${name}.secret")
      execute_process(COMMAND "${SIGN}" keygen "${KEYS}" "${name}" RESULT_VARIABLE rc OUTPUT_QUIET)
      if(NOT rc EQUAL 0)
        message(FATAL_ERROR "melvok-sign keygen ${KEYS} ${name} failed")
      endif()
    endif()
    file(STRINGS "${KEYS}/${name}.public" line LIMIT_COUNT 1)
    if(NOT line MATCHES "^[A-Za-z0-9+/]+=$")
      message(FATAL_ERROR "${KEYS}/${name}.public does not hold a Base64 key")
    endif()
    string(TOUPPER "${name}" upper)
    set(${upper}_KEY "${line}")
  endforeach()
endif()
set(text "// Written by the build (cmake/update_built.cmake): the self-update's fixed settings.
#include \"desktop/update_built.hpp\"

namespace melvok_desktop::desktop {

UpdateBuilt update_built() {
  return {\"${BASE}\", \"${MANIFEST_KEY}\", \"${PACKAGE_KEY}\"};
}

}  // namespace melvok_desktop::desktop
")
set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
