# Helpers shared by every folder's CMakeLists.txt.

# tw_shared_library(<target> OUTPUT_NAME <name> LIBS <static targets...>
#                   EXPORTS <files or globs...> [LINK <other libraries...>])
#
# Assembles a deliverable shared library from the folders' static libraries.
# The exported names are listed one per line in the EXPORTS files ("#" starts a
# comment); they are gathered into a version script so that the library
# exports exactly its public interface and nothing of its internals.
#
# Every library made here except twsupp itself is checked after each link: the
# link fails when the library defines a name of support/exports/*.exports, that
# is, when one of its static libraries brought a second copy of the support
# library in. Static libraries use the support library's headers only
# (tw_headers); the deliverable names twsupp in LINK.
function(tw_shared_library target)
  cmake_parse_arguments(TW "" "OUTPUT_NAME" "LIBS;EXPORTS;LINK" ${ARGN})
  set(names "")
  foreach(pattern IN LISTS TW_EXPORTS)
    file(GLOB files CONFIGURE_DEPENDS ${pattern})
    foreach(f IN LISTS files)
      # A name added to a list makes the build configure again.
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${f})
      file(STRINGS ${f} lines)
      foreach(line IN LISTS lines)
        string(REGEX REPLACE "#.*$" "" line "${line}")
        string(STRIP "${line}" line)
        if(NOT line STREQUAL "")
          list(APPEND names "${line}")
        endif()
      endforeach()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES names)
  list(SORT names)
  # A library with no export list (a link check) exports nothing: ld refuses
  # an empty "global:" block.
  set(script "{\n")
  if(names)
    string(APPEND script "  global:\n")
  endif()
  foreach(n IN LISTS names)
    string(APPEND script "    ${n};\n")
  endforeach()
  string(APPEND script "  local:\n    *;\n};\n")
  set(map ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  file(CONFIGURE OUTPUT ${map} CONTENT "${script}")

  add_library(${target} SHARED ${PROJECT_SOURCE_DIR}/cmake/empty.cc)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${TW_OUTPUT_NAME}
                        LINK_DEPENDS ${map})
  target_link_libraries(${target} PRIVATE
                        "$<LINK_LIBRARY:WHOLE_ARCHIVE,${TW_LIBS}>" ${TW_LINK})
  target_link_options(${target} PRIVATE
                      -Wl,--version-script=${map} -Wl,--no-undefined -Wl,-Bsymbolic)
  if(NOT target STREQUAL "twsupp")
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:${target}> -DNM=${CMAKE_NM}
              -DEXPORTS_DIR=${PROJECT_SOURCE_DIR}/support/exports
              -P ${PROJECT_SOURCE_DIR}/cmake/check_support_symbols.cmake
      VERBATIM)
  endif()
endfunction()

# tw_add_tests(<target> SOURCES <files...> LIBS <libraries...>)
#
# One GoogleTest executable for a folder, each test registered with CTest.
function(tw_add_tests target)
  if(NOT TW_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(TW "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${TW_SOURCES})
  target_link_libraries(${target} PRIVATE ${TW_LIBS} tw_testing GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST
                       PROPERTIES ENVIRONMENT "TW_BUILD_DIR=${PROJECT_BINARY_DIR}")
endfunction()
