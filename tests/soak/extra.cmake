# The soak's Redfish client talks to the service as built.
target_link_libraries(test_soak PRIVATE redfish_logic)
target_include_directories(test_soak PRIVATE ${CMAKE_SOURCE_DIR}/tests/e2e)
add_dependencies(test_soak tarmeld tarmelctl tarmel-lancontrol tarmel-redfish)
# The soak runs for TARMEL_SOAK_SECONDS (20 s unless set): a longer run is
# started by hand (README), never by ctest.
