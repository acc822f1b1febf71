// The URL opener's launcher on Windows: the shell's "open" verb (ShellExecuteW), which
// hands the address to the user's default browser. The address was scope-checked by
// the opener before it gets here.
#pragma once

#include "opener/opener.hpp"

namespace zelvo::win32 {

class ShellLauncher final : public opener::Launcher {
 public:
  void launch(const std::string& uri, std::function<void(opener::Opened)> done) override;
};

// The shell's refusal as text ("ShellExecuteW failed with code N", or the system's
// words for the common cases).
std::string shell_error(long long code);

}  // namespace zelvo::win32
