# Shared helpers for the project's targets.

function(krv_target_options target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(KRV_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# krv_gcc_false_positive(<warning> [SANITIZED] file...): GCC 12 gives warnings inside standard library
# code it has inlined where nothing is wrong; each is silenced only for the files where it shows,
# with SANITIZED only in sanitizer builds. Today:
# - restrict: at -O3, std::string's append and replace copies in <bits/char_traits.h>
#   (GCC bugs 105329 and 105651);
# - maybe-uninitialized, SANITIZED: the std::function member of std::regex's NFA states in
#   <bits/regex_automaton.h> (GCC bug 105562); a new file using std::regex joins the list.
function(krv_gcc_false_positive warning)
  cmake_parse_arguments(ARG "SANITIZED" "" "" ${ARGN})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
     AND (NOT ARG_SANITIZED OR KRV_SANITIZE_FLAGS))
    set_property(SOURCE ${ARG_UNPARSED_ARGUMENTS} APPEND PROPERTY COMPILE_OPTIONS -Wno-${warning})
  endif()
endfunction()

# krv_discover_tests(target LABELS a b [TIMEOUT s]): each GoogleTest test of the binary becomes a ctest
# test, except the suites named *ChildOnly: a test runs those only as its own child process. TIMEOUT
# replaces the preset's limit for the binary's tests.
function(krv_discover_tests target)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LABELS" ${ARGN})
  # A list-valued property must reach set_tests_properties with its separators escaped.
  string(REPLACE ";" "\\;" _labels "${ARG_LABELS}")
  set(_timeout)
  if(ARG_TIMEOUT)
    set(_timeout TIMEOUT ${ARG_TIMEOUT})
  endif()
  gtest_discover_tests(${target}
    TEST_FILTER "-*ChildOnly.*"
    PROPERTIES LABELS "${_labels}" ${_timeout}
    DISCOVERY_TIMEOUT 60)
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
  krv_discover_tests(${name} LABELS ${ARG_LABEL} ${ARG_EXTRA_LABELS})
endfunction()
