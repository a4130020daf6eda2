# Shared compile settings and helpers for the project's libraries and tests.

set(QLMR_WARNINGS
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
  -Wimplicit-fallthrough -Wformat=2
  # g++ 12 at -O2 reports false maybe-uninitialized warnings inside libstdc++'s std::variant
  # moves; the unoptimised test build keeps the warning.
  $<$<NOT:$<CONFIG:Debug>>:-Wno-maybe-uninitialized>)
# Only for the project's own builds (make test, CI): a new compiler's false warning must not stop
# a user's or a packager's build.
if(QLMR_WERROR)
  list(APPEND QLMR_WARNINGS -Werror)
endif()

if(QLMR_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR QLMR_SANITIZE OR QLMR_TESTS)
    message(FATAL_ERROR "QLMR_FUZZ needs clang and neither QLMR_SANITIZE nor QLMR_TESTS")
  endif()
  add_compile_options(-O1 -gline-tables-only -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined
                      -fno-sanitize-recover=all)
  # clang 16 reports __cpp_concepts as 201907L, for which libstdc++ 12's <expected> declares nothing.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-U__cpp_concepts> $<$<COMPILE_LANGUAGE:CXX>:-D__cpp_concepts=202002L>)
  add_link_options(-fsanitize=address,undefined)
  # g++'s own warning names (above) are unknown to clang.
  list(APPEND QLMR_WARNINGS -Wno-unknown-warning-option)
elseif(QLMR_SANITIZE STREQUAL "thread")
  # The sanitized builds keep line tables only (-g1, after the build type's -g): a report needs
  # functions, files and lines, not locals, and full debug info was a third of their compile time.
  set(QLMR_TSAN ON)
  add_compile_options(-O1 -fsanitize=thread -fno-omit-frame-pointer -g1)
  add_link_options(-fsanitize=thread)
  # The same false maybe-uninitialized reports as at -O2 come with TSan's instrumentation.
  list(APPEND QLMR_WARNINGS -Wno-maybe-uninitialized)
  # The first race ends the process with a failure, also in a child that leaves by _Exit,
  # before the exit-time report would be made.
  set(QLMR_TEST_ENVIRONMENT
    "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${CMAKE_SOURCE_DIR}/cmake/tsan.supp")
elseif(QLMR_SANITIZE)
  set(QLMR_ASAN ON)
  add_compile_options(-O1 -fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer -g1)
  add_link_options(-fsanitize=address,undefined)
endif()

# Source lists are globs of the folder (file(GLOB[_RECURSE] ... CONFIGURE_DEPENDS)), never
# written out by hand, so a new file is built and a new test is run without a CMake edit.

# qlmr_library(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# A library with its public headers under include/ and sources under src/.
function(qlmr_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_compile_options(${name} PRIVATE ${QLMR_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# qlmr_test(<name> SOURCES ... DEPS ... [LABELS ...] [SERIAL])
# One GoogleTest executable; every test in it becomes a ctest entry. SERIAL: its tests run
# one at a time, never beside other tests (a display, a window). Call it only under
# if(QLMR_TESTS).
function(qlmr_test name)
  cmake_parse_arguments(ARG "SERIAL" "" "SOURCES;DEPS;LABELS" ${ARGN})
  # An empty label list would shift the property pairs, so only set what is given.
  set(props)
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  if(ARG_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  if(QLMR_TEST_ENVIRONMENT)
    list(APPEND props ENVIRONMENT "${QLMR_TEST_ENVIRONMENT}")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${QLMR_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main)
  if(props)
    gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
  else()
    gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
