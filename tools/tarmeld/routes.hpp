// What netmode_conf.ini says about routes and devices of a net mode.
#pragma once

#include <string>
#include <vector>

namespace tarmeld {

// The abstract interface of net mode netmode whose route entries hold
// "default": it alone installs a default route. 0 when none does.
int default_route_owner(int netmode, int abs_count);

// Every device name of every net mode in the file (to release the ones the
// mode in force does not use).
std::vector<std::string> described_devices();

} // namespace tarmeld
