// The Debian package's program: linked with the package's kind in place of the plain
// one, as the package build links it, it records "deb" and leaves installing to apt.
#include <gtest/gtest.h>

#include <sstream>

#include "install/install.hpp"

namespace zelvo::install {
namespace {

TEST(BundleType, TheDebianProgramRecordsItsKindAndLeavesInstallingToApt) {
  ASSERT_EQ(bundle_type(), "deb");
  Switches sw;
  sw.product = {"gg.zelvo.test", "Zelvo", "0.2.3"};
  sw.bundle_type = std::string(bundle_type());
  sw.exec = [](const fs::path&) { return std::string("not started"); };
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--install"}, {"--install", "--update"}}) {
    std::ostringstream out, err;
    EXPECT_EQ(handle(args, sw, out, err), 1);
    EXPECT_NE(err.str().find("Debian package"), std::string::npos) << err.str();
  }
}

}  // namespace
}  // namespace zelvo::install
