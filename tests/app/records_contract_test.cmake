# Script mode: a field added to the records manifest and not mapped where the C++ reads or fills the
# record must fail the build, and so must a field the C++ fills that the manifest no longer has. For
# each case a copy of the manifest gets one more field (or one less), the record tables are generated
# from it, and the method file that maps the record is compiled against them: it must fail, while the
# same file compiles against the unchanged copy and the tables themselves compile.
# One case a run, so that a parallel test run compiles the cases side by side:
# -DCASE=<record of records_contract_cases.cmake>|refusals
# -DSOURCE=<source root> -DWORK=<scratch folder> -DCXX=<compiler> -DINCLUDES=<a|b|…> -DDEFINES=<a|b|…>
cmake_minimum_required(VERSION 3.19)

file(READ "${SOURCE}/src/app/records.json" manifest)
string(REPLACE "|" ";" includes "${INCLUDES}")
string(REPLACE "|" ";" defines "${DEFINES}")
# As in the project's own builds, where warnings are errors: a record filled with a field left out.
set(flags -std=c++23 -fsyntax-only -Werror=missing-field-initializers)
foreach(d IN LISTS includes)
  list(APPEND flags "-I${d}")
endforeach()
foreach(d IN LISTS defines)
  list(APPEND flags "-D${d}")
endforeach()

# Generates the tables of `text` into <WORK>/<name>/gen and compiles `file` (and the tables) with
# them ahead of the build's own (the tables too, when the manifest was changed); sets <out_var> to the compiler's exit code and <out_var>_text to its output.
function(compile_against name text file out_var)
  set(dir "${WORK}/${name}")
  file(REMOVE_RECURSE "${dir}")
  file(MAKE_DIRECTORY "${dir}/gen/app")
  file(WRITE "${dir}/records.json" "${text}")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -DRECORDS=${dir}/records.json -DOUT=${dir}/gen/app/records.gen
            -P "${SOURCE}/cmake/gen_records.cmake"
    RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${name}: the generator refused the manifest: ${err}")
  endif()
  if(NOT text STREQUAL manifest)
    execute_process(COMMAND "${CXX}" -I${dir}/gen ${flags} "${dir}/gen/app/records.gen.cc"
                    RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_VARIABLE err)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${name}: the generated tables do not compile:\n${err}")
    endif()
  endif()
  execute_process(COMMAND "${CXX}" -I${dir}/gen ${flags} "${SOURCE}/${file}"
                  RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_VARIABLE err)
  set(${out_var} "${rc}" PARENT_SCOPE)
  set(${out_var}_text "${err}" PARENT_SCOPE)
endfunction()

include("${CMAKE_CURRENT_LIST_DIR}/records_contract_cases.cmake")

if(NOT CASE STREQUAL "refusals")
  set(found "")
  foreach(case IN LISTS records_contract_cases)
    string(REPLACE "|" ";" parts "${case}")
    list(GET parts 1 record)
    if(record STREQUAL CASE)
      set(found "${parts}")
    endif()
  endforeach()
  if(NOT found)
    message(FATAL_ERROR "no contract case for the record \"${CASE}\"")
  endif()
  list(GET found 0 change)
  list(GET found 2 file)
  list(GET found 3 expected)
  set(record "${CASE}")

  # The file must compile against the unchanged manifest: otherwise its failure below proves nothing.
  compile_against("unchanged_${record}" "${manifest}" "${file}" rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${file} does not compile against the unchanged manifest:\n${rc_text}")
  endif()

  string(JSON n LENGTH "${manifest}" records ${record} fields)
  if(change STREQUAL "grown")
    string(JSON changed SET "${manifest}" records ${record} fields ${n} "[\"addedOnOneSide\", \"string\"]")
    set(what "a field more")
  else()
    math(EXPR n "${n} - 1")
    string(JSON changed REMOVE "${manifest}" records ${record} fields ${n})
    set(what "its last field less")
  endif()
  compile_against("${change}_${record}" "${changed}" "${file}" rc)
  if(rc EQUAL 0)
    message(FATAL_ERROR "${record} with ${what}: ${file} still compiles")
  elseif(NOT rc_text MATCHES "${expected}")
    message(FATAL_ERROR "${record} with ${what}: ${file} fails, but not with \"${expected}\":\n${rc_text}")
  endif()
  message(STATUS "${record} with ${what} fails the build of ${file}")
  return()
endif()

# Manifests the generator must refuse, with what it says: a type it has no C++ form for, a text
# that is no plain word, records that hold each other, and a written record holding one that is not.
set(refusals
  "{\"records\": {\"A\": {\"cpp\": \"decode\", \"fields\": [[\"x\", \"Missing\"]]}}}|A.x: type \"Missing\" has no C++ form"
  "{\"sets\": {\"S\": [\"a\\\"b\"]}, \"records\": {\"A\": {\"fields\": [[\"x\", \"int\"]]}}}|set S: bad text"
  "{\"records\": {\"A\": {\"cpp\": \"decode\", \"fields\": [[\"b\", \"B\"]]}, \"B\": {\"cpp\": \"decode\", \"fields\": [[\"a\", \"A\"]]}}}|records hold each other"
  "{\"records\": {\"A\": {\"cpp\": \"encode\", \"fields\": [[\"b\", \"B[]\"]]}, \"B\": {\"cpp\": \"decode\", \"fields\": [[\"x\", \"int\"]]}}}|A.b: record B is not written")
set(failures "")
set(i 0)
foreach(refusal IN LISTS refusals)
  string(FIND "${refusal}" "|" bar REVERSE)
  string(SUBSTRING "${refusal}" 0 ${bar} text)
  math(EXPR bar "${bar} + 1")
  string(SUBSTRING "${refusal}" ${bar} -1 expected)
  set(dir "${WORK}/refused_${i}")
  file(MAKE_DIRECTORY "${dir}")
  file(WRITE "${dir}/records.json" "${text}")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -DRECORDS=${dir}/records.json -DOUT=${dir}/records.gen -P "${SOURCE}/cmake/gen_records.cmake"
    RESULT_VARIABLE rc OUTPUT_VARIABLE err ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \n]+" " " err "${err}")  # CMake wraps its messages
  string(FIND "${err}" "${expected}" said)
  if(rc EQUAL 0 OR said EQUAL -1 OR EXISTS "${dir}/records.gen.h")
    list(APPEND failures "the generator took ${text} (or said no more than: ${err})")
  endif()
  math(EXPR i "${i} + 1")
endforeach()

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
message(STATUS "the generator refuses each of its bad manifests")
