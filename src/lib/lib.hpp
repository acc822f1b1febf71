// The host's entry unit.
#pragma once

namespace zelvo::lib {

// Runs the host and returns the process exit status: 0 after the window closes or
// for a second launch, 101 when start-up fails.
int run(int argc, char** argv);

}  // namespace zelvo::lib
