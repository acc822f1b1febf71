// The GUI's entry, called by the executable's small entry (entry.cpp) once it has
// decided that this launch may become the running instance.
#include "host/run.hpp"
#include "linux/gl_probe.hpp"

extern "C" __attribute__((visibility("default"))) int zelvo_gui_main(int argc, char** argv) {
  // Before anything starts WebKit or a second thread: the choice may set the environment.
  zelvo::platform::gtk::choose_compositing();
  return zelvo::lib::run(argc, argv, zelvo::platform::backends());
}
