# The adapter's mapping is tested directly; the end-to-end tests run the
# built hook under ipmi_sim against the reference daemon.
target_link_libraries(test_lancontrol PRIVATE tarmel_lanparams tarmel_toolcommon)
target_include_directories(test_lancontrol PRIVATE ${CMAKE_SOURCE_DIR}/tests/e2e)
add_dependencies(test_lancontrol tarmel-lancontrol tarmeld)
