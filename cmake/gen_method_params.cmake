# Script mode: writes OUT, the names and manifest types of every bound method's parameters from
# the methods manifest METHODS, so that a refused argument is named as the page names it.
# The output is only replaced when its text changed.
cmake_minimum_required(VERSION 3.19)

if(NOT METHODS OR NOT OUT)
  message(FATAL_ERROR "usage: cmake -DMETHODS=<methods.json> -DOUT=<header> -P gen_method_params.cmake")
endif()
file(READ "${METHODS}" manifest)

set(rows "")
string(JSON count LENGTH "${manifest}" methods)
if(count GREATER 0)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON method GET "${manifest}" methods ${i} name)
    string(JSON nparams LENGTH "${manifest}" methods ${i} params)
    if(nparams GREATER 0)
      math(EXPR plast "${nparams} - 1")
      foreach(j RANGE ${plast})
        string(JSON pname GET "${manifest}" methods ${i} params ${j} name)
        string(JSON ptype GET "${manifest}" methods ${i} params ${j} type)
        string(APPEND rows "    {\"${method}\", ${j}, \"${pname}\", \"${ptype}\"},\n")
      endforeach()
    endif()
  endforeach()
endif()

set(text "// Generated from methods.json by cmake/gen_method_params.cmake; do not edit.
#pragma once

#include <cstddef>
#include <string_view>

namespace veltrane::app {

struct MethodParam {
  std::string_view method;
  std::size_t position;
  std::string_view name;
  std::string_view type;  // as the manifest writes it: \"string\", \"number\", \"string[]\", a record's name
};

inline constexpr MethodParam kMethodParams[] = {
${rows}};

}  // namespace veltrane::app
")
file(WRITE "${OUT}.tmp" "${text}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
