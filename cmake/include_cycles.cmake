# Fails when the folders under src/ include each other in a circle.
#
#   cmake -DROOT=<source tree> -P cmake/include_cycles.cmake
#
# Every .h and .cc file below <root>/src belongs to the folder right under
# src/ (src/cmd/quillet/main.cc belongs to src/cmd). A line
# `#include "src/<folder>/..."` in a file of another folder is an edge between
# the two folders; tests count as much as the code they test. A cycle is
# reported as "src/a -> src/b -> src/a" followed by one include line that
# makes each of its edges, and the script exits with a non-zero status.
#
# The search removes, again and again, every folder that includes no folder
# still left; whatever remains lies on a cycle or leads into one, and walking
# from it along edges that stay among the remaining folders must come back to
# a folder already seen.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<source tree> -P include_cycles.cmake")
endif()

file(GLOB_RECURSE files RELATIVE "${ROOT}" "${ROOT}/src/*.h" "${ROOT}/src/*.cc")
list(SORT files)

set(folders "")
foreach(file IN LISTS files)
  if(NOT file MATCHES "^src/([^/]+)/")
    continue()
  endif()
  set(from "${CMAKE_MATCH_1}")
  list(APPEND folders "${from}")
  file(STRINGS "${ROOT}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"src/[^/\"]+/")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "\"(src/([^/\"]+)/[^\"]*)\"")
      continue()
    endif()
    set(header "${CMAKE_MATCH_1}")
    set(to "${CMAKE_MATCH_2}")
    if(to STREQUAL from)
      continue()
    endif()
    list(APPEND folders "${to}")
    if(NOT DEFINED "via_${from}_${to}")
      list(APPEND "edges_${from}" "${to}")
      set("via_${from}_${to}" "${file} includes \"${header}\"")
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES folders)
list(SORT folders)
foreach(folder IN LISTS folders)
  if(DEFINED "edges_${folder}")
    list(SORT "edges_${folder}")
  endif()
endforeach()

set(remaining ${folders})
set(changed TRUE)
while(changed)
  set(changed FALSE)
  foreach(folder IN LISTS remaining)
    set(leads_on FALSE)
    foreach(to IN LISTS "edges_${folder}")
      if(to IN_LIST remaining)
        set(leads_on TRUE)
        break()
      endif()
    endforeach()
    if(NOT leads_on)
      list(REMOVE_ITEM remaining "${folder}")
      set(changed TRUE)
    endif()
  endforeach()
endwhile()

list(LENGTH folders folder_count)
if(NOT remaining)
  message(STATUS "no include cycle between the ${folder_count} folders under ${ROOT}/src")
  return()
endif()

list(GET remaining 0 folder)
set(path "${folder}")
while(TRUE)
  set(next "")
  foreach(to IN LISTS "edges_${folder}")
    if(to IN_LIST remaining)
      set(next "${to}")
      break()
    endif()
  endforeach()
  list(FIND path "${next}" seen)
  if(NOT seen EQUAL -1)
    list(SUBLIST path ${seen} -1 cycle)
    list(APPEND cycle "${next}")
    break()
  endif()
  list(APPEND path "${next}")
  set(folder "${next}")
endwhile()

set(shown "")
set(evidence "")
set(previous "")
foreach(folder IN LISTS cycle)
  if(shown)
    string(APPEND shown " -> ")
    string(APPEND evidence "\n  ${via_${previous}_${folder}}")
  endif()
  string(APPEND shown "src/${folder}")
  set(previous "${folder}")
endforeach()
# NOTICE prints the lines as they are; FATAL_ERROR would rewrap them.
message(NOTICE "include cycle between folders: ${shown}${evidence}")
message(FATAL_ERROR "the folders under src/ include each other in a circle")
