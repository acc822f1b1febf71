// Opens addresses with the desktop's default handler through GIO; no shell involved.
#pragma once

#include "opener/opener.hpp"

namespace zelvo::gio {

class Launcher final : public opener::Launcher {
 public:
  // Call on the main thread (the host holds it as an opener::MainThreadLauncher);
  // `done` runs there too, from GIO's callback.
  void launch(const std::string& uri, std::function<void(opener::Opened)> done) override;
};

}  // namespace zelvo::gio
