# Shared helpers for the project's targets.

function(krv_target_options target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(KRV_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# krv_engine_module(Name DEPS a b LIBS x y)
function(krv_engine_module name)
  cmake_parse_arguments(ARG "" "" "DEPS;LIBS" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  add_library(${name} STATIC ${_src})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} ${ARG_LIBS})
  krv_target_options(${name})
endfunction()

# krv_engine_tests(Name LABEL engine-core DEPS ... [MAIN file])
# Every engine test binary links the shared test main that isolates the saved folder.
function(krv_engine_tests name)
  cmake_parse_arguments(ARG "" "LABEL" "DEPS;EXTRA_LABELS" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT _src)
    return()
  endif()
  add_executable(${name} ${_src})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} KRVTestMain GTest::gtest)
  krv_target_options(${name})
  # A list-valued property must reach set_tests_properties with its separators escaped.
  set(_labels ${ARG_LABEL} ${ARG_EXTRA_LABELS})
  string(REPLACE ";" "\\;" _labels "${_labels}")
  gtest_discover_tests(${name}
    PROPERTIES LABELS "${_labels}"
    DISCOVERY_TIMEOUT 60)
endfunction()
