# The tests run the built tool, and the reference daemon where it is built.
add_dependencies(test_tarmelctl tarmelctl)
if(TARGET tarmeld)
  add_dependencies(test_tarmelctl tarmeld)
endif()
# Stopping the daemon between its locks reads their holders.
target_link_libraries(test_tarmelctl PRIVATE tarmel_toolcommon tarmel_internal)
target_include_directories(test_tarmelctl PRIVATE ${CMAKE_SOURCE_DIR}/tests/e2e)
