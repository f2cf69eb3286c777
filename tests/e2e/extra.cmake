add_dependencies(test_e2e tarmeld)
target_link_libraries(test_e2e PRIVATE tarmeld_logic tarmel_internal)
# Trials go through the tools' one client of the control socket.
target_link_libraries(test_e2e PRIVATE tarmel_toolcommon)
