# Shared build rules: warnings as errors for our own code, one switch for sanitizers,
# and a helper that turns each source folder into one static library.

add_library(tandrel_warnings INTERFACE)
target_compile_options(tandrel_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align -Wunused
  -Woverloaded-virtual -Wimplicit-fallthrough -Werror)

if(TANDREL_SANITIZE)
  string(REPLACE ";" "," _tandrel_san "${TANDREL_SANITIZE}")
  add_compile_options(-fsanitize=${_tandrel_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_tandrel_san})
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

# tandrel_test(<target> DEPS <libs...>): one test executable of every .cpp in the current folder.
function(tandrel_test target)
  cmake_parse_arguments(ARG "" "" "DEPS;ENV;LABELS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${target} ${_sources})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} tandrel_test_support GTest::gtest GTest::gmock
                                          GTest::gtest_main tandrel_warnings)
  target_compile_definitions(${target} PRIVATE
    TANDREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TANDREL_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # Every test process (and every child it starts) may only reach loopback addresses.
  list(PREPEND ARG_ENV "TANDREL_LOOPBACK_ONLY=1")
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "${ARG_ENV}" LABELS "${ARG_LABELS}")
endfunction()

# tandrel_benchmark(<target> DEPS <libs...>): one Google Benchmark executable of the folder.
function(tandrel_benchmark target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${target} ${_sources})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main
                                          tandrel_warnings)
  target_compile_definitions(${target} PRIVATE TANDREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endfunction()
