// Starting in the background: the command returns once the daemon is ready,
// so that what follows it (tarmelctl, a script) finds the daemon serving.
#pragma once

namespace tarmeld {

// The longest the starting command waits for the daemon to be ready.
inline constexpr int START_WAIT_S = 120;

// Leaves the caller's session as daemon(3) does. In the daemon it returns
// -1: go on. In the starting command it waits for the daemon's readiness
// notice (READY=1, the notice systemd takes, sent to a socket of its own)
// within START_WAIT_S and returns the command's exit status: 0 when ready,
// else 1 with why on standard error (the daemon stopped during its start-up,
// with its status, or did not become ready in time).
int go_background();

} // namespace tarmeld
