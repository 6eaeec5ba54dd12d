# Configures the tree as a packager would (a plain Release build, none of the project's
# options) and fails when warnings would be errors there.
# Usage: cmake -DSOURCE=<tree> -DBINARY=<scratch folder> -P CheckPackagerBuild.cmake
file(REMOVE_RECURSE "${BINARY}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -S "${SOURCE}" -B "${BINARY}" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELTRANE_BENCH=OFF
  RESULT_VARIABLE configured OUTPUT_QUIET)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "configuring a plain Release build failed")
endif()
file(GLOB_RECURSE ninja_files "${BINARY}/*.ninja")
foreach(f IN LISTS ninja_files)
  file(STRINGS "${f}" lines REGEX "-Werror")
  if(lines)
    list(GET lines 0 first)
    file(REMOVE_RECURSE "${BINARY}")
    message(FATAL_ERROR "a plain Release build turns warnings into errors: ${first}")
  endif()
endforeach()
file(REMOVE_RECURSE "${BINARY}")
