#include "install/install.hpp"
#include "lib/host.hpp"
#include "platform/linux/update_installer.hpp"
#include "updater/updater.hpp"

namespace zelvo::lib {
namespace {

// The package kind this executable was built as ("deb" or "local").
std::string bundle_type() { return std::string(install::bundle_type()); }

struct Updater {
  std::shared_ptr<updater::Net> net;
  std::shared_ptr<platform::linux_update::Installer> installer;
};

}  // namespace

// Set-up steps 1 and 2: the updater and the restart facility share one installer,
// which knows how this copy was installed and how to start the next program.
Status install_updater(Host& host) {
  updater::NetOptions net_options;
  net_options.main = host.main;
#ifdef ZELVO_RELEASE
  net_options.redirect_protocols = "https";
#else
  net_options.redirect_protocols = "http,https";
#endif
  auto net = updater::Net::create(std::move(net_options));
  if (!net) return std::unexpected(net.error());

  platform::linux_update::Options o;
  o.app_id = host.manifest.identity.app_id;
  o.bundle_type = bundle_type();
  o.release_claim = [&host] {
    if (host.release_single_instance) host.release_single_instance();
  };
  o.claim = [&host] {
    if (host.reclaim_single_instance) host.reclaim_single_instance();
  };
  o.at_exit = [&host] {
    for (auto& fn : host.at_exit) fn();
  };

  auto u = std::make_shared<Updater>();
  u->net = std::move(*net);
  u->installer = std::make_shared<platform::linux_update::Installer>(std::move(o));

  updater::Settings s;
  s.endpoints = host.manifest.updater.endpoints;
  s.public_key = host.manifest.updater.public_key;
  s.target.current_version = host.manifest.identity.version;
  s.target.bundle_type = bundle_type();
#ifndef ZELVO_RELEASE
  // Development and test builds talk to the local development service in plain http.
  s.plain_origin = host.manifest.dev_service_origin;
#endif
  if (auto r = updater::install(host.registry, std::move(s), u->net, u->installer); !r)
    return std::unexpected("updater: " + r.error());
  host.keep.push_back(u);
  host.at_exit.push_back([u] { u->net->shutdown(); });
  return {};
}

// Registered together with the updater, which owns the installer both use.
Status install_restart(Host&) { return {}; }

}  // namespace zelvo::lib
