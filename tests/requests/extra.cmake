# The round-trip tests merge requests the way the daemon does, with its own code.
target_sources(test_requests PRIVATE ${CMAKE_SOURCE_DIR}/tools/common/merge.cpp)
target_include_directories(test_requests PRIVATE ${CMAKE_SOURCE_DIR}/tools/common)
