add_dependencies(test_manpages tarmelctl)
if(TARGET tarmel_man)
  add_dependencies(test_manpages tarmel_man)
endif()
