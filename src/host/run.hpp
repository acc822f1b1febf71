// The host's entry unit.
#pragma once

#include "host/backends.hpp"

namespace zelvo::host {

// Runs the host on the platform's backends and returns the process exit status: 0
// after the window closes or for a second launch, 101 when start-up fails.
int run(int argc, char** argv, Backends backends);

}  // namespace zelvo::host
