# The tests run the built tool, and the reference daemon where it is built.
add_dependencies(test_tarmelctl tarmelctl)
if(TARGET tarmeld)
  add_dependencies(test_tarmelctl tarmeld)
endif()
