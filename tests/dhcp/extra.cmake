add_dependencies(test_dhcp tarmeld)
