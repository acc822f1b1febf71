/*
 * Starts the library with the platform's backends; its result is the exit status.
 */
#include "lib/lib.hpp"

int main(int argc, char** argv) { return zelvo::lib::run(argc, argv, zelvo::platform::backends()); }
