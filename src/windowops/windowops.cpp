#include "windowops/windowops.hpp"

namespace zelvo::windowops {
namespace {

using Op = bool (platform::Window::*)();

bridge::Command window_command(std::function<platform::Window*()> window, Op op) {
  return [window = std::move(window), op](const bridge::Json&, bridge::Reply reply) {
    platform::Window* w = window();
    // Answer first: closing may tear down the page that waits for this answer.
    reply(nullptr);
    if (w) (void)(w->*op)();
  };
}

}  // namespace

void install(bridge::Registry& registry, std::function<platform::Window*()> window,
             std::string version) {
  registry.add_facility_command("window", "minimize",
                                window_command(window, &platform::Window::minimize));
  registry.add_facility_command("window", "close",
                                window_command(window, &platform::Window::close));
  registry.add_facility_command("window", "start_dragging",
                                window_command(window, &platform::Window::start_dragging));
  // The window is neither resizable nor maximisable; the platform keeps its size.
  registry.add_facility_command("window", "internal_toggle_maximize",
                                window_command(window, &platform::Window::toggle_maximize));
  registry.add_facility_command("app", "version",
                                bridge::sync([version = std::move(version)](const bridge::Json&) {
                                  return bridge::Result(version);
                                }));
}

}  // namespace zelvo::windowops
