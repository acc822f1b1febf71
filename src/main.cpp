#include "lib/lib.hpp"
#include "lib/switches.hpp"

int main(int argc, char** argv) {
  if (auto status = zelvo::lib::handle_switches(argc, argv)) return *status;
  return zelvo::lib::run(argc, argv);
}
