# Helpers every area uses, so warnings and tests are set up one way.

# The sanitizer build's run-time settings: every test gets them, and they are written to
# sanitizers.env in the build folder, which scripts/test loads so that test discovery and the
# processes the tests start run with them too. Leaks are suppressed only where the leaking
# stack passes through a system library that keeps its caches until exit (lsan.supp).
set(MELVOK_SANITIZER_ENV)
if(MELVOK_SANITIZE)
  set(MELVOK_SANITIZER_ENV
    "ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:halt_on_error=1"
    "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan.supp:print_suppressions=0"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  list(JOIN MELVOK_SANITIZER_ENV "\n" melvok_sanitizer_lines)
  file(WRITE "${CMAKE_BINARY_DIR}/sanitizers.env" "${melvok_sanitizer_lines}\n")
else()
  file(REMOVE "${CMAKE_BINARY_DIR}/sanitizers.env")
endif()

# melvok_strict(target): our own code builds with warnings as errors.
function(melvok_strict target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-missing-field-initializers)
endfunction()

# melvok_library(name SOURCES ... [LIBS ...] [INCLUDES ...])
# A static library of one area; its headers are reached as "<area>/<file>.hpp" from src/.
function(melvok_library name)
  cmake_parse_arguments(ML "" "" "SOURCES;LIBS;INCLUDES" ${ARGN})
  add_library(${name} STATIC ${ML_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${ML_INCLUDES})
  target_link_libraries(${name} PUBLIC ${ML_LIBS} Threads::Threads)
  melvok_strict(${name})
endfunction()

# melvok_test(name LABEL label [LABELS ...] SOURCES ... [LIBS ...] [ENV ...] [TIMEOUT s] [LOCK r] [SERIAL])
# One GoogleTest program; each test case becomes a CTest test carrying the labels.
function(melvok_test name)
  if(NOT MELVOK_TESTS)
    return()
  endif()
  cmake_parse_arguments(MT "SERIAL" "LABEL;TIMEOUT;LOCK" "LABELS;SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${MT_SOURCES})
  target_link_libraries(${name} PRIVATE ${MT_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    MELVOK_VECTORS_DEFAULT="${MELVOK_VECTORS_DEFAULT}"
    MELVOK_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    MELVOK_PAGE_FILES="${CMAKE_BINARY_DIR}/src/shell/page/files"
    MELVOK_BINARY_DIR="${CMAKE_BINARY_DIR}")
  melvok_strict(${name})
  if(NOT MT_TIMEOUT)
    set(MT_TIMEOUT 300)
  endif()
  # The labels go as one word joined by ':' (`ctest -L desktop` still finds "app:desktop"):
  # gtest_discover_tests splits a list-valued property into words, which would shift every
  # property after it and lose the time limit and the lock.
  set(labels ${MT_LABEL} ${MT_LABELS})
  list(JOIN labels ":" labels)
  set(env ${MT_ENV} ${MELVOK_SANITIZER_ENV})
  # LOCK names a resource the tests share with other tests (such as the test desktop's
  # keyboard): tests holding the same lock never run at the same time.
  set(lock)
  if(MT_LOCK)
    set(lock RESOURCE_LOCK ${MT_LOCK})
  endif()
  # SERIAL tests run with no other test beside them: they need the whole test desktop, such
  # as a pointer no one else moves and a part of the screen no other window covers.
  if(MT_SERIAL)
    list(APPEND lock RUN_SERIAL TRUE)
  endif()
  # An empty ENVIRONMENT would take the next property's name as its value (and so lose LOCK).
  set(environment)
  if(env)
    set(environment ENVIRONMENT "${env}")
  endif()
  # The environment is a list too, so it goes last: the words it splits into come after
  # every other property. (scripts/test loads the sanitizer settings for the whole run.)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${labels}" TIMEOUT ${MT_TIMEOUT} ${lock} ${environment})
endfunction()
