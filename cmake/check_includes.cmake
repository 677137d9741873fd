# Checks the layering of src/: a file of one folder may include headers of
# its own folder and of the folders below it, nothing else of src/. Run as
#   cmake -DSOURCE_DIR=<checkout> -DLAYERS=<rules> -P check_includes.cmake
# where <rules> reads "folder=below,below|folder=...", every folder of src/
# once, with every folder below it (directly or not). Prints each include
# against the layering, and each folder of src/ without a rule, and fails
# when there is one.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED SOURCE_DIR OR NOT DEFINED LAYERS)
  message(FATAL_ERROR "check_includes.cmake needs -DSOURCE_DIR and -DLAYERS")
endif()

# if(IS_DIRECTORY) is defined only for full paths.
file(REAL_PATH "${SOURCE_DIR}" SOURCE_DIR)
string(REPLACE "|" ";" rules "${LAYERS}")
set(folders)
foreach(rule IN LISTS rules)
  string(REGEX MATCH "^([a-z_]+)=(.*)$" unused "${rule}")
  set(folder ${CMAKE_MATCH_1})
  string(REPLACE "," ";" below_${folder} "${CMAKE_MATCH_2}")
  list(APPEND folders ${folder})
endforeach()

set(violations 0)
# A folder the rules do not name would escape the check and every library.
file(GLOB entries RELATIVE ${SOURCE_DIR}/src ${SOURCE_DIR}/src/*)
foreach(entry IN LISTS entries)
  if(IS_DIRECTORY ${SOURCE_DIR}/src/${entry} AND NOT entry IN_LIST folders)
    message(SEND_ERROR "src/${entry}/ is in no layer: add it with tarnvik_add_layer")
    math(EXPR violations "${violations} + 1")
  endif()
endforeach()

foreach(folder IN LISTS folders)
  file(GLOB files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/src/${folder}/*.h
       ${SOURCE_DIR}/src/${folder}/*.cc)
  string(REPLACE ";" ", " allowed "${below_${folder}}")
  if(allowed STREQUAL "")
    set(rule "${folder} may include only its own headers")
  else()
    set(rule "${folder} may use only ${allowed}")
  endif()
  foreach(file IN LISTS files)
    file(STRINGS ${SOURCE_DIR}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[a-z_]+/")
    foreach(line IN LISTS includes)
      string(REGEX MATCH "\"(([a-z_]+)/[^\"]*)\"" unused "${line}")
      set(header ${CMAKE_MATCH_1})
      set(used ${CMAKE_MATCH_2})
      # Headers outside src/ (of other libraries) are not ours to check.
      if(NOT used IN_LIST folders OR used STREQUAL folder OR used IN_LIST below_${folder})
        continue()
      endif()
      message(SEND_ERROR "${file} includes ${header}: ${rule}")
      math(EXPR violations "${violations} + 1")
    endforeach()
  endforeach()
endforeach()

if(violations GREATER 0)
  message(FATAL_ERROR "${violations} fault(s) in the layering of src/")
endif()
