# The tools' shared helpers, read against what the daemon's own report
# writer produces.
target_link_libraries(test_common PRIVATE tarmel_toolcommon tarmeld_logic)
