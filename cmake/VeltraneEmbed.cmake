# veltrane_embed_files(<library> PLACEHOLDER <folder>)
# Compiles a folder of built files into <library> as a table (desktop/embedded_files.h), with
# `.incbin`, so large bundles cost neither a huge source file nor compile memory. The folder is
# the target property VELTRANE_EMBED_DIR of <library>_embed when set and holding index.html at
# build time, else the placeholder folder.
set(VELTRANE_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_files.cmake)

function(veltrane_embed_files library)
  cmake_parse_arguments(ARG "" "PLACEHOLDER" "" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded_files.cc)
  add_custom_target(${library}_embed
    COMMAND ${CMAKE_COMMAND} "-DDIR=$<TARGET_PROPERTY:${library}_embed,VELTRANE_EMBED_DIR>"
            -DPLACEHOLDER=${ARG_PLACEHOLDER} -DOUT=${out} -P ${VELTRANE_EMBED_SCRIPT}
    BYPRODUCTS ${out}
    COMMENT "Embedding the interface files"
    VERBATIM)
  target_sources(${library} PRIVATE ${out})
  add_dependencies(${library} ${library}_embed)
endfunction()

# Called at the end of the top-level directory, when every target is known: embeds the built
# front end when its target and output folder exist.
function(veltrane_embed_frontend_if_present library)
  if(TARGET veltrane_frontend AND VELTRANE_FRONTEND_DIST)
    set_property(TARGET ${library}_embed PROPERTY VELTRANE_EMBED_DIR ${VELTRANE_FRONTEND_DIST})
    add_dependencies(${library}_embed veltrane_frontend)
    message(STATUS "Desktop window: embedding the front end from ${VELTRANE_FRONTEND_DIST}")
  else()
    message(STATUS "Desktop window: no front end target; embedding the placeholder page")
  endif()
endfunction()
