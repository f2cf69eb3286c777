# The replay of every fuzz target's seeds and kept crash inputs in the
# normal build: the targets are linked into test_fuzz without libFuzzer.
file(GLOB TARMEL_FUZZ_TARGETS CONFIGURE_DEPENDS ${dir}/targets/*.cpp)
target_sources(test_${name} PRIVATE ${dir}/harness/fuzz_target.cpp ${TARMEL_FUZZ_TARGETS})
target_include_directories(test_${name} PRIVATE ${dir}/harness)
target_compile_definitions(test_${name} PRIVATE TARMEL_FUZZ_DIR="${dir}")
# The daemon's request decoding is fuzzed too.
target_link_libraries(test_${name} PRIVATE tarmeld_logic tarmel_internal)
