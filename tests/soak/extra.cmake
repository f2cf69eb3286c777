add_dependencies(test_soak tarmeld tarmelctl tarmel-lancontrol)
# The soak runs for TARMEL_SOAK_SECONDS (20 s unless set): a longer run is
# started by hand (README), never by ctest.
