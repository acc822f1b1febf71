// The GUI's entry, called by the executable's small entry (entry.cpp) once it has
// decided that this launch may become the running instance.
#include "host/run.hpp"

extern "C" __attribute__((visibility("default"))) int zelvo_gui_main(int argc, char** argv) {
  return zelvo::lib::run(argc, argv, zelvo::platform::backends());
}
