# Adds every direct sub-folder of <parent> that has a CMakeLists.txt.
function(velumo_add_children parent)
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/${parent}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# The executables of the tests that run threads against each other (THREADS below); the
# ThreadSanitizer run of scripts/test.sh builds only this target and runs `ctest -L threads`.
add_custom_target(velumo_thread_tests)

# velumo_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [THREADS] [PROPERTIES <ctest properties>])
# One GoogleTest executable; its cases become ctest tests carrying the labels (default: unit)
# and the further test properties (fixtures, environment). Every test links the tests' wait
# (velumo_testwait, tools/testing/ProgressWait.h). THREADS puts the executable into
# velumo_thread_tests and labels every test of its folder "threads" as well (a folder label:
# the discovered tests take only one label of their own).
function(velumo_add_test name)
  cmake_parse_arguments(T "THREADS" "" "SOURCES;LIBS;LABELS;PROPERTIES" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE velumo_foundation ${T_LIBS} velumo_testwait GTest::gmock
                        GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
                       PROPERTIES LABELS "${T_LABELS}" ${T_PROPERTIES})
  if(T_THREADS)
    add_dependencies(velumo_thread_tests ${name})
    get_property(folder_labels DIRECTORY PROPERTY LABELS)
    if(NOT "threads" IN_LIST folder_labels)
      set_property(DIRECTORY APPEND PROPERTY LABELS threads)
    endif()
  endif()
endfunction()

# velumo_add_bench(<name> SOURCES ... [LIBS ...])
function(velumo_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE velumo_foundation ${B_LIBS} benchmark::benchmark_main)
endfunction()

# velumo_add_fuzz(<name> SOURCES ... [LIBS ...] [SEEDS <folder>] [DICT <file>] [MAX_LEN <bytes>]),
# only with -DVELUMO_FUZZ=ON
# (clang): a libFuzzer executable with the address and undefined-behaviour sanitizers. SOURCES
# holds the fuzz entry point and the code under test, compiled in so that its coverage guides
# the fuzzer. The executable joins the target velumo_fuzz_targets and becomes the ctest test
# <name> (label "fuzz"): VELUMO_FUZZ_RUNS inputs, grown from the seed files in SEEDS, or as many
# as VELUMO_FUZZ_SECONDS allow, whichever ends first; each input is bounded in time
# (VELUMO_FUZZ_INPUT_SECONDS). A crash, a sanitizer report or a hanging input fails it. The
# fuzzer's pace is the machine's: on a loaded machine the run ends at its own total time with
# fewer inputs, and the ctest time-out lies a little beyond that time (an input's bound and the
# start and end of the program), so that only a run that does not end is cut by it. DICT gives
# the fuzzer the format's tokens; MAX_LEN lets inputs grow beyond libFuzzer's default (the
# largest seed). New inputs land in <build>/fuzz-corpus/<name>, never in the source tree.
set(VELUMO_FUZZ_RUNS 5000 CACHE STRING "Inputs per fuzz target in its ctest test")
set(VELUMO_FUZZ_SECONDS 600 CACHE STRING "Longest run of a fuzz target in its ctest test")
set(VELUMO_FUZZ_INPUT_SECONDS 20)
if(VELUMO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VELUMO_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  add_custom_target(velumo_fuzz_targets)
endif()
function(velumo_add_fuzz name)
  if(NOT VELUMO_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "SEEDS;DICT;MAX_LEN" "SOURCES;LIBS" ${ARGN})
  set(options -runs=${VELUMO_FUZZ_RUNS} -max_total_time=${VELUMO_FUZZ_SECONDS}
              -timeout=${VELUMO_FUZZ_INPUT_SECONDS})
  if(F_DICT)
    list(APPEND options -dict=${F_DICT})
  endif()
  if(F_MAX_LEN)
    list(APPEND options -max_len=${F_MAX_LEN})
  endif()
  list(JOIN options " " options)
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE velumo_foundation ${F_LIBS})
  add_dependencies(velumo_fuzz_targets ${name})
  set(corpus ${CMAKE_BINARY_DIR}/fuzz-corpus/${name})
  add_test(NAME ${name}
           COMMAND sh -c "mkdir -p \"$1\" && exec \"$0\" ${options} \"$@\""
                   $<TARGET_FILE:${name}> ${corpus} ${F_SEEDS})
  math(EXPR run_bound "${VELUMO_FUZZ_SECONDS} + ${VELUMO_FUZZ_INPUT_SECONDS} + 300")
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT ${run_bound})
endfunction()
