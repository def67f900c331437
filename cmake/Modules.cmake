# Shared build rules: warnings for our own code (errors with TANDREL_WERROR), one switch for
# sanitizers, and a helper that turns each source folder into one static library.

add_library(tandrel_warnings INTERFACE)
target_compile_options(tandrel_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align -Wunused
  -Woverloaded-virtual -Wimplicit-fallthrough)
if(TANDREL_WERROR)
  target_compile_options(tandrel_warnings INTERFACE -Werror)
endif()

if(TANDREL_SANITIZE)
  string(REPLACE ";" "," _tandrel_san "${TANDREL_SANITIZE}")
  add_compile_options(-fsanitize=${_tandrel_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_tandrel_san})
endif()

# Fuzzing instruments every library for libFuzzer's coverage feedback; only the fuzz targets
# link libFuzzer itself (tandrel_fuzzer in fuzz/CMakeLists.txt).
if(TANDREL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TANDREL_FUZZ needs clang++ (use the fuzz preset)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# tandrel_module(<target> DEPS <libs...>): a static library of every .cpp in the current folder.
function(tandrel_module target)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB _headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_library(${target} STATIC ${_sources} ${_headers})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE tandrel_warnings ${ARG_PRIVATE_DEPS})
  set_target_properties(${target} PROPERTIES LINKER_LANGUAGE CXX)
endfunction()

# Sets <result> to TRUE when <target> links <wanted>, directly or through its libraries.
function(_tandrel_links_to result target wanted)
  set(${result} FALSE PARENT_SCOPE)
  if(target STREQUAL wanted)
    set(${result} TRUE PARENT_SCOPE)
    return()
  endif()
  if(NOT TARGET ${target})
    return()
  endif()
  get_target_property(_libs ${target} INTERFACE_LINK_LIBRARIES)
  if(NOT _libs)
    return()
  endif()
  foreach(_lib ${_libs})
    _tandrel_links_to(_found ${_lib} ${wanted})
    if(_found)
      set(${result} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

# tandrel_test(<target> DEPS <libs...>): one test executable of every .cpp in the current folder.
# Every test belongs to the fixture whose last step checks the diagnostic lines for secrets
# (tests/support/Secrets.h); executables that can log record every line for it.
function(tandrel_test target)
  cmake_parse_arguments(ARG "" "" "DEPS;ENV;LABELS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${target} ${_sources})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} tandrel_test_support GTest::gtest GTest::gmock
                                          GTest::gtest_main tandrel_warnings)
  foreach(_dep ${ARG_DEPS})
    _tandrel_links_to(_logs ${_dep} tandrel_host)
    if(_logs)
      target_link_libraries(${target} PRIVATE tandrel_test_diagnostics tandrel_test_guardian)
      break()
    endif()
  endforeach()
  target_compile_definitions(${target} PRIVATE
    TANDREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TANDREL_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # Every test process (and every child it starts) may only reach loopback addresses. It is set
  # through its own property: gtest_discover_tests splits a list-valued ENVIRONMENT apart.
  set(_properties FIXTURES_REQUIRED test_diagnostics
                  ENVIRONMENT_MODIFICATION "TANDREL_LOOPBACK_ONLY=set:1")
  if(ARG_ENV)
    list(APPEND _properties ENVIRONMENT "${ARG_ENV}")
  endif()
  if(ARG_LABELS)
    list(APPEND _properties LABELS "${ARG_LABELS}")
  endif()
  # Parameterised tests are named by their generated row names, not by printed parameter bytes.
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES ${_properties})
endfunction()

# tandrel_benchmark(<target> DEPS <libs...>): one Google Benchmark executable of the folder.
function(tandrel_benchmark target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${target} ${_sources})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main
                                          tandrel_warnings)
  target_compile_definitions(${target} PRIVATE TANDREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  set_property(GLOBAL APPEND PROPERTY TANDREL_BENCHMARKS ${target})
endfunction()
