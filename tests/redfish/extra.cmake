# The service runs as built; the pure parts (PATCH judge, sessions, the
# lockout) are tested directly.
if(TARGET redfish_logic)
  target_link_libraries(test_redfish PRIVATE redfish_logic tarmel_internal)
  target_include_directories(test_redfish PRIVATE ${CMAKE_SOURCE_DIR}/tests/e2e)
  add_dependencies(test_redfish tarmel-redfish tarmeld)
endif()
