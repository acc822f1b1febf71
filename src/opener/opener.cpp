/*
 * Gates the page's command for opening addresses: the handler takes the url argument, the opener
 * checks it against its scope, and only an admitted address reaches the launcher. Refusals and
 * launcher errors travel back through the reply as error text.
 */
#include "opener/opener.hpp"

namespace zelvo::opener {

Opener::Opener(bridge::Scope scope, std::unique_ptr<Launcher> launcher)
    : scope_(std::move(scope)), launcher_(std::move(launcher)) {}

void Opener::open_url(std::string_view url, std::function<void(Opened)> done) {
  auto admitted = scope_.admit(url);
  if (!admitted) {
    done(std::unexpected(std::string(kRefusal) + std::string(url)));
    return;
  }
  // Launches the address as the scope returned it, not the caller's text.
  launcher_->launch(*admitted, std::move(done));
}

void install(bridge::Registry& registry, std::shared_ptr<Opener> opener) {
  // The handler's copy of the shared pointer keeps the opener alive as long as the handler exists.
  registry.add_facility_command("opener", "open_url",
                                [opener](const bridge::Json& args, bridge::Reply reply) {
                                  auto url = bridge::string_arg(args, "url", "opener:open_url");
                                  if (!url) {
                                    reply(std::unexpected(url.error()));
                                    return;
                                  }
                                  opener->open_url(*url, [reply = std::move(reply)](Opened r) {
                                    if (r)
                                      reply(nullptr);
                                    else
                                      reply(std::unexpected(r.error()));
                                  });
                                });
}

}  // namespace zelvo::opener
