# What scripts/package needs to know of this build: the version and build number the program
# reports, written to <build>/package.info as KEY=VALUE lines. Included after the folders,
# since the build number is settled by the service connection's folder.
get_directory_property(melvok_package_build DIRECTORY ${CMAKE_SOURCE_DIR}/src/service DEFINITION MELVOK_BUILD_NUMBER)
if(NOT melvok_package_build MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "no build number for the package (MELVOK_BUILD_NUMBER: \"${melvok_package_build}\")")
endif()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/package.info
     CONTENT "version=${PROJECT_VERSION}\nbuild=${melvok_package_build}\n")
