# Fails when a shared library defines a name that libtwsupp.so exports, that is,
# when it carries its own copy of the support library (with its own node free
# cache) instead of linking libtwsupp.so.
#
#   cmake -DLIBRARY=<file> -DNM=<nm> -DEXPORTS_DIR=<support/exports> -P check_support_symbols.cmake
#
# Both the dynamic and the full symbol table are read: a copy that the library's
# version script made local no longer shows in the dynamic table, but is still there.
foreach(var LIBRARY NM EXPORTS_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_support_symbols: ${var} is not set")
  endif()
endforeach()

file(GLOB lists ${EXPORTS_DIR}/*.exports)
if(lists STREQUAL "")
  message(FATAL_ERROR "check_support_symbols: no export lists in ${EXPORTS_DIR}")
endif()
set(names "")
foreach(f IN LISTS lists)
  file(STRINGS ${f} lines)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "#.*$" "" line "${line}")
    string(STRIP "${line}" line)
    if(NOT line STREQUAL "")
      list(APPEND names "${line}")
    endif()
  endforeach()
endforeach()

# POSIX format puts one symbol a line, its name first: "<name> <type> <value> <size>".
set(symbols "")
foreach(table IN ITEMS "-D" "")
  execute_process(COMMAND ${NM} ${table} --defined-only -P ${LIBRARY}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 AND NOT err MATCHES "no symbols")
    message(FATAL_ERROR "check_support_symbols: ${NM} ${table} failed on ${LIBRARY}: ${err}")
  endif()
  string(APPEND symbols "${out}")
endforeach()
set(symbols "\n${symbols}")

set(found "")
foreach(n IN LISTS names)
  string(FIND "${symbols}" "\n${n} " at)
  if(NOT at EQUAL -1)
    list(APPEND found ${n})
  endif()
endforeach()

if(NOT found STREQUAL "")
  list(LENGTH found count)
  list(SUBLIST found 0 10 shown)
  list(JOIN shown ", " shown)
  # One unwrapped line that names the fault (CMake wraps a message at a width
  # that depends on the path), then the message itself.
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "support-copy: ${count} name(s)")
  message(FATAL_ERROR
          "${LIBRARY} defines ${count} name(s) of the support library itself (${shown} ...): "
          "link its static libraries against the support library's headers only and the "
          "deliverable against twsupp")
endif()
