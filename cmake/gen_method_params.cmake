# Script mode: writes OUT, the names and manifest types of every bound method's parameters from
# the methods manifest METHODS, and the fields of the records the page sends from the records
# manifest RECORDS, so that a refused argument, or a field inside one, is named as the page names it.
# The output is only replaced when its text changed.
cmake_minimum_required(VERSION 3.19)

if(NOT METHODS OR NOT RECORDS OR NOT OUT)
  message(FATAL_ERROR "usage: cmake -DMETHODS=<methods.json> -DRECORDS=<records.json> -DOUT=<header> -P gen_method_params.cmake")
endif()
file(READ "${METHODS}" manifest)
file(READ "${RECORDS}" records)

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

# The fields of every record the C++ side decodes, each with the kind of value it takes: a shared
# name reads as its scalar, a closed set as text, "T | null" as T.
set(fields "")
string(JSON nrecords LENGTH "${records}" records)
math(EXPR rlast "${nrecords} - 1")
foreach(i RANGE ${rlast})
  string(JSON record MEMBER "${records}" records ${i})
  string(JSON cpp ERROR_VARIABLE no_cpp GET "${records}" records ${record} cpp)
  if(no_cpp OR NOT cpp MATCHES "(^| )decode( |$)")
    continue()
  endif()
  string(JSON nfields LENGTH "${records}" records ${record} fields)
  math(EXPR flast "${nfields} - 1")
  foreach(j RANGE ${flast})
    string(JSON key GET "${records}" records ${record} fields ${j} 0)
    string(JSON type GET "${records}" records ${record} fields ${j} 1)
    string(REGEX REPLACE "\\?$" "" key "${key}")
    string(REGEX REPLACE " \\| null$" "" type "${type}")
    if(type MATCHES "^@(.*)$")
      string(JSON type GET "${records}" shared ${CMAKE_MATCH_1} type)
    else()
      string(JSON is_set ERROR_VARIABLE not_set GET "${records}" sets ${type})
      if(NOT not_set)
        set(type string)
      endif()
    endif()
    string(APPEND fields "    {\"${record}\", \"${key}\", \"${type}\"},\n")
  endforeach()
endforeach()

set(text "// Generated from methods.json and records.json by cmake/gen_method_params.cmake; do not edit.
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

struct RecordField {
  std::string_view record;
  std::string_view key;
  // \"string\", \"bool\", \"int\", \"float\", \"string[]\", \"map<bool>\", \"map<float>\", a record's
  // name or a record's name and \"[]\"
  std::string_view type;
};

inline constexpr RecordField kRecordFields[] = {
${fields}};

}  // namespace veltrane::app
")
file(WRITE "${OUT}.tmp" "${text}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
