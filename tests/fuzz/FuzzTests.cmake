# Seen from the main build: build the fuzz project with clang when there is
# one that can link libFuzzer, and run its targets from ctest and fuzz_long.

set(WARDKEEP_FUZZ_ENABLED OFF)
find_program(WARDKEEP_CLANGXX NAMES clang++ clang++-14)
if(NOT WARDKEEP_CLANGXX)
  message(STATUS "Fuzz targets skipped: no clang++ found (scripts/setup.sh installs it)")
  return()
endif()

# clang without its runtime libraries compiles but cannot link a fuzzer.
set(probe ${CMAKE_CURRENT_BINARY_DIR}/probe)
file(WRITE ${probe}/probe.cpp
  "#include <cstddef>\n#include <cstdint>\n"
  "extern \"C\" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n")
execute_process(
  COMMAND ${WARDKEEP_CLANGXX} -fsanitize=fuzzer,address,undefined ${probe}/probe.cpp -o ${probe}/probe
  RESULT_VARIABLE probe_result OUTPUT_QUIET ERROR_VARIABLE probe_error)
if(NOT probe_result EQUAL 0)
  string(STRIP "${probe_error}" probe_error)
  message(STATUS "Fuzz targets skipped: ${WARDKEEP_CLANGXX} cannot link a libFuzzer program "
                 "(is libclang-rt-14-dev installed?) ${probe_error}")
  return()
endif()
message(STATUS "Fuzz targets: built with ${WARDKEEP_CLANGXX}")

include(ExternalProject)
set(fuzz_build ${CMAKE_CURRENT_BINARY_DIR}/build)
ExternalProject_Add(wardkeep_fuzzers
  SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}
  BINARY_DIR ${fuzz_build}
  CMAKE_ARGS -DCMAKE_CXX_COMPILER=${WARDKEEP_CLANGXX} -DCMAKE_BUILD_TYPE=RelWithDebInfo
             -DCMAKE_PREFIX_PATH=${CMAKE_PREFIX_PATH} -DWARDKEEP_WERROR=${WARDKEEP_WERROR}
  BUILD_COMMAND ${CMAKE_COMMAND} --build ${fuzz_build} --parallel 4
  INSTALL_COMMAND ""
  # The fuzzers compile product sources: let their own build decide what changed.
  BUILD_ALWAYS ON
)

set(WARDKEEP_FUZZ_ENABLED ON)
set(fuzz_runner ${CMAKE_CURRENT_LIST_DIR}/run_fuzzers.sh)
set(fuzz_findings ${CMAKE_CURRENT_BINARY_DIR}/findings)

# Registers the short ctest run; fuzz_long finds every target by itself.
function(wardkeep_fuzz_target name)
  add_test(NAME fuzz_${name}
    COMMAND bash ${fuzz_runner} 4 ${fuzz_findings} ${fuzz_build}/bin/fuzz_${name}:${CMAKE_CURRENT_LIST_DIR}/corpus/${name})
  set_tests_properties(fuzz_${name} PROPERTIES LABELS fuzz TIMEOUT 120)
endfunction()

add_custom_target(fuzz_long
  COMMAND bash ${fuzz_runner} --all ${fuzz_findings} ${fuzz_build}/bin ${CMAKE_CURRENT_LIST_DIR}/corpus
  DEPENDS wardkeep_fuzzers
  USES_TERMINAL
  COMMENT "Running every fuzz target for FUZZ_SECONDS (default 600) seconds, side by side"
  VERBATIM)
