# The warnings the project's own targets are built with.
function(vorn_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# GCC 12 reports false maybe-uninitialized warnings through inlined std::variant moves, and
# false restrict warnings through inlined std::string concatenation: off for the targets
# that show them (the NO_GCC12_FALSE_WARNINGS flag of vorn_library and vorn_tests).
function(vorn_without_gcc12_false_warnings target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized -Wno-restrict)
  endif()
endfunction()

# One static library per subsystem, built from every source file of its folder.
function(vorn_library name)
  cmake_parse_arguments(ARG "NO_GCC12_FALSE_WARNINGS" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  vorn_warnings(${name})
  if(ARG_NO_GCC12_FALSE_WARNINGS)
    vorn_without_gcc12_false_warnings(${name})
  endif()
endfunction()

# One GoogleTest executable per test file of the folder, each registered with CTest.
function(vorn_tests subsystem)
  cmake_parse_arguments(ARG "NO_GCC12_FALSE_WARNINGS" "" "DEPS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(test_file ${tests})
    get_filename_component(stem ${test_file} NAME_WE)
    set(target ${subsystem}_${stem})
    add_executable(${target} ${test_file})
    target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main)
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_compile_definitions(${target} PRIVATE
                               VORN_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data")
    vorn_warnings(${target})
    if(ARG_NO_GCC12_FALSE_WARNINGS)
      vorn_without_gcc12_false_warnings(${target})
    endif()
    add_test(NAME ${target} COMMAND ${target})
  endforeach()
endfunction()

# Registers the test executable again under each given pool worker count (the pool reads
# VORN_NUM_THREADS on first use, so each count is its own process), and once with more
# workers than the machine running the tests has CPUs (twice its CPUs plus one, counted
# when the test runs), so that oneTBB's raised limit is exercised on every machine.
function(vorn_test_worker_counts target)
  foreach(threads ${ARGN})
    add_test(NAME ${target}_threads_${threads} COMMAND ${target})
    set_tests_properties(${target}_threads_${threads} PROPERTIES
                         ENVIRONMENT "VORN_NUM_THREADS=${threads}")
  endforeach()
  add_test(NAME ${target}_threads_above_cpus
           COMMAND sh -c "VORN_NUM_THREADS=$((2 * $(nproc) + 1)) exec \"$0\""
                   $<TARGET_FILE:${target}>)
endfunction()
