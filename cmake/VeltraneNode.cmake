# Finds the node and npm that build the web page and run the tests written for node: first the
# pinned ones that scripts/install-deps puts in tools/node, then those on PATH (only PATH: a
# node elsewhere on the system is not what the user's shell runs). Sets
#   VELTRANE_NODE, VELTRANE_NPM   the programs, when a usable pair was found;
#   VELTRANE_NODE_ENV             a PATH modification (for ENVIRONMENT_MODIFICATION) putting the
#                                 pinned node first, since npm and the packages' scripts start
#                                 `node` through PATH; empty when node came from PATH;
#   VELTRANE_NODE_RUN             the same as a command prefix (`cmake -E env --modify ...`);
#   VELTRANE_NODE_PROBLEM         what is wrong, when no usable pair was found.
set(VELTRANE_NODE_MINIMUM 20.19)
set(VELTRANE_NODE_TOOLS ${PROJECT_SOURCE_DIR}/tools/node/node_modules/.bin)
# Older trees cached the programs found on PATH; the pinned ones must win once installed.
unset(VELTRANE_NODE CACHE)
unset(VELTRANE_NPM CACHE)

function(veltrane_find_node)
  set(VELTRANE_NODE "" PARENT_SCOPE)
  set(VELTRANE_NPM "" PARENT_SCOPE)
  set(VELTRANE_NODE_ENV "" PARENT_SCOPE)
  set(VELTRANE_NODE_RUN "" PARENT_SCOPE)

  find_program(node NAMES node PATHS ${VELTRANE_NODE_TOOLS} NO_DEFAULT_PATH NO_CACHE)
  if(node)
    set(env "PATH=path_list_prepend:${VELTRANE_NODE_TOOLS}")
    set(run ${CMAKE_COMMAND} -E env --modify ${env})
  else()
    unset(node)
    find_program(node NAMES node NO_CACHE NO_PACKAGE_ROOT_PATH NO_CMAKE_PATH NO_CMAKE_ENVIRONMENT_PATH
                 NO_CMAKE_SYSTEM_PATH NO_CMAKE_INSTALL_PREFIX)
    set(env "")
    set(run "")
  endif()
  if(NOT node)
    set(VELTRANE_NODE_PROBLEM "no node was found (tools/node holds none and PATH has none)" PARENT_SCOPE)
    return()
  endif()
  execute_process(COMMAND ${node} --version RESULT_VARIABLE status OUTPUT_VARIABLE version
                  ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REGEX REPLACE "^v" "" version "${version}")
  if(NOT status EQUAL 0 OR NOT version MATCHES "^[0-9]+\\.[0-9]+")
    set(VELTRANE_NODE_PROBLEM "${node} does not run" PARENT_SCOPE)
    return()
  endif()
  # Vite and the lock file's native packages need this; an older node silently drops them.
  if(version VERSION_LESS VELTRANE_NODE_MINIMUM)
    set(VELTRANE_NODE_PROBLEM "${node} is node ${version}, older than ${VELTRANE_NODE_MINIMUM}" PARENT_SCOPE)
    return()
  endif()

  get_filename_component(node_dir ${node} DIRECTORY)
  find_program(npm NAMES npm PATHS ${node_dir} NO_DEFAULT_PATH NO_CACHE)
  if(NOT npm)
    unset(npm)
    find_program(npm NAMES npm NO_CACHE NO_PACKAGE_ROOT_PATH NO_CMAKE_PATH NO_CMAKE_ENVIRONMENT_PATH
                 NO_CMAKE_SYSTEM_PATH NO_CMAKE_INSTALL_PREFIX)
  endif()
  if(npm)
    execute_process(COMMAND ${run} ${npm} --version RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  endif()
  if(NOT npm OR NOT status EQUAL 0)
    set(VELTRANE_NODE_PROBLEM "node ${version} (${node}) has no npm that runs" PARENT_SCOPE)
    return()
  endif()

  set(VELTRANE_NODE ${node} PARENT_SCOPE)
  set(VELTRANE_NPM ${npm} PARENT_SCOPE)
  set(VELTRANE_NODE_ENV "${env}" PARENT_SCOPE)
  set(VELTRANE_NODE_RUN "${run}" PARENT_SCOPE)
  set(VELTRANE_NODE_PROBLEM "" PARENT_SCOPE)
  message(STATUS "node ${version}: ${node}")
endfunction()

veltrane_find_node()
