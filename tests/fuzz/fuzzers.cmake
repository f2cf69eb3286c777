# Fuzz tree (-DTARMEL_FUZZ=ON, clang): one libFuzzer program per target of
# tests/fuzz/targets/, fuzz_<target>. scripts/fuzz.sh builds and runs them
# inside the sandbox.
add_library(tarmel_fuzz_support STATIC ${CMAKE_CURRENT_SOURCE_DIR}/support/sandbox.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/harness/fuzz_target.cpp)
target_include_directories(tarmel_fuzz_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/support
                           ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/harness)
target_link_libraries(tarmel_fuzz_support PUBLIC tarmel_internal)
target_compile_definitions(tarmel_fuzz_support PUBLIC
  TARMEL_FIXTURE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/fixtures"
  TARMEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  TARMEL_BINARY_DIR="${CMAKE_BINARY_DIR}")

# `fuzzers` builds them all and nothing else.
add_custom_target(fuzzers)
file(GLOB TARMEL_FUZZ_TARGETS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/targets/*.cpp)
foreach(src ${TARMEL_FUZZ_TARGETS})
  get_filename_component(name ${src} NAME_WE)
  add_executable(fuzz_${name} ${src} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/harness/libfuzzer_main.cpp)
  target_link_libraries(fuzz_${name} PRIVATE tarmel_fuzz_support)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzzers fuzz_${name})
  if(name STREQUAL "daemon_request" OR name STREQUAL "trial_control")
    target_link_libraries(fuzz_${name} PRIVATE tarmeld_logic tarmel_internal)
  endif()
endforeach()
