# Shared compile settings and the helpers every area uses to declare its library and tests.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(GTest REQUIRED)
# The log's filters, the readers and the services all match with RE2.
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET GLOBAL re2)

add_library(veltrane_flags INTERFACE)
target_compile_options(veltrane_flags INTERFACE
  -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Wimplicit-fallthrough
  # The engine's arithmetic must give the same results on every build: no contraction into FMA.
  -ffp-contract=off)
# Warnings fail the project's own builds (scripts/, CI); a packager's build with other flags
# or another compiler release must not fail on a warning.
if(VELTRANE_WERROR)
  target_compile_options(veltrane_flags INTERFACE -Werror)
endif()
target_include_directories(veltrane_flags INTERFACE ${PROJECT_SOURCE_DIR}/src)
if(VELTRANE_TSAN)
  target_compile_options(veltrane_flags INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(veltrane_flags INTERFACE -fsanitize=thread)
endif()
if(VELTRANE_SANITIZE)
  # No vptr check: WebKit's JavaScriptCore is built without RTTI and, releasing its own
  # shared_ptrs, may be bound to our executable's instrumented copy of libstdc++'s inline
  # release function, whose vptr check then fails on a control block it cannot know.
  target_compile_options(veltrane_flags INTERFACE -fsanitize=address,undefined -fno-sanitize=vptr
                         -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  # Position-dependent executables: a sanitized program carries millions of relative
  # relocations (the sanitizers' records of globals and checks), whose fix-up at every start cost
  # more than half a second a process in a run that starts thousands. Only this tree: the product
  # stays position-independent.
  target_link_options(veltrane_flags INTERFACE -fsanitize=address,undefined -no-pie)
endif()

# veltrane_area_library(<area> [DEPS <targets>...])
# Builds src/<area>/*.cc (recursively) into the static library veltrane_<area>.
function(veltrane_area_library area)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  add_library(veltrane_${area} STATIC ${sources})
  target_link_libraries(veltrane_${area} PUBLIC veltrane_flags ${ARG_DEPS})
endfunction()

# veltrane_area_tests(<area> [SLOW <regex>] [DEPS <targets>...])
# Builds tests/<area>/*.cc (recursively) into one GoogleTest executable registered with CTest.
# Tests whose names match SLOW get the label "slow", so a quick run can leave them out with
# `ctest -LE slow`; a plain ctest run still includes them. They also get a longer time limit: a
# procurement printed by LibreOffice and compared under the sanitizers outlasts the usual one.
# Their cost puts them first in a parallel run, so that the longest tests do not start last and
# hold the run's end (a fresh tree has no recorded times for ctest to order by).
function(veltrane_area_tests area)
  cmake_parse_arguments(ARG "" "SLOW" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  add_executable(${area}_tests ${sources})
  if(VELTRANE_UNITY_TESTS)
    set_target_properties(${area}_tests PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
  target_link_libraries(${area}_tests PRIVATE veltrane_${area} ${ARG_DEPS} veltrane_testing GTest::gmock GTest::gtest_main)
  target_compile_definitions(${area}_tests PRIVATE VELTRANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  include(GoogleTest)
  gtest_discover_tests(${area}_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  if(ARG_SLOW)
    # Run once the discovered names are known, after the discovery's own include file.
    set(label_script ${CMAKE_CURRENT_BINARY_DIR}/${area}_slow_labels.cmake)
    file(WRITE ${label_script} "foreach(test_name IN LISTS ${area}_tests_TESTS)
  if(test_name MATCHES [=[${ARG_SLOW}]=])
    set_tests_properties(\${test_name} PROPERTIES LABELS slow TIMEOUT 900 COST 1000)
  endif()
endforeach()
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_script})
  endif()
endfunction()

# veltrane_full_disk_as_user(<area> <gtest filter>)
# Runs the named tests of <area>_tests once more as a user without privileges, as the full-disk
# tests must pass: those that fill a real small tmpfs mount it in a user namespace of their own
# (tests/scripts/full_disk_as_user.sh; skipped where the kernel allows none).
function(veltrane_full_disk_as_user area filter)
  add_test(NAME ${area}_full_disk_as_user
    COMMAND ${PROJECT_SOURCE_DIR}/tests/scripts/full_disk_as_user.sh $<TARGET_FILE:${area}_tests> ${filter})
  set_tests_properties(${area}_full_disk_as_user PROPERTIES LABELS full_disk SKIP_RETURN_CODE 77 TIMEOUT 600)
endfunction()
