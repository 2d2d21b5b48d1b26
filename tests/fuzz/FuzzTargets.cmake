# The fuzz project itself, configured with clang++ by the main build.

if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "The fuzz targets need clang++ (libFuzzer); configure with -DCMAKE_CXX_COMPILER=clang++")
endif()

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

find_package(Qt6 REQUIRED COMPONENTS Core)
find_package(PkgConfig REQUIRED)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)

set(WARDKEEP_FUZZ_FLAGS -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
  -fno-omit-frame-pointer)
set(WARDKEEP_FUZZ_ENABLED ON)

function(wardkeep_fuzz_target name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LIBS")
  add_executable(fuzz_${name} ${arg_SOURCES})
  target_include_directories(fuzz_${name} PRIVATE ${WARDKEEP_FUZZ_ROOT})
  target_compile_definitions(fuzz_${name} PRIVATE QT_NO_KEYWORDS)
  target_compile_options(fuzz_${name} PRIVATE -Wall -Wextra ${WARDKEEP_FUZZ_FLAGS})
  # The same rule as the main build: clang sees the product's sources too.
  if(WARDKEEP_WERROR)
    target_compile_options(fuzz_${name} PRIVATE -Werror)
  endif()
  target_link_options(fuzz_${name} PRIVATE ${WARDKEEP_FUZZ_FLAGS})
  target_link_libraries(fuzz_${name} PRIVATE ${arg_LIBS})
  set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endfunction()
