// The development service's handling of one HTTP request, as the HTTP layer hands it
// over: the input is "METHOD target" on the first line, header lines up to an empty
// line, then the body. Whatever arrives, the service answers (it never throws), with a
// real status, JSON where it says JSON, and its request log stays readable.
#include <string>

#include "devservice/service.hpp"
#include "fuzz.hpp"

namespace {

devservice::Request request_from(std::string_view in) {
  devservice::Request r;
  auto [line, rest] = zelvo::fuzz::split(in, '\n');
  auto [method, target] = zelvo::fuzz::split(line, ' ');
  r.method = std::string(method);
  auto [path, query] = zelvo::fuzz::split(target, '?');
  r.path = std::string(path);
  r.query = std::string(query);
  while (!rest.empty()) {
    auto [header, after] = zelvo::fuzz::split(rest, '\n');
    rest = after;
    if (header.empty()) break;
    auto [name, value] = zelvo::fuzz::split(header, ':');
    if (value.starts_with(' ')) value.remove_prefix(1);
    r.headers.emplace_back(std::string(name), std::string(value));
  }
  r.body = std::string(rest);
  return r;
}

void check_answer(const devservice::Response& res) {
  ZELVO_FUZZ_CHECK(res.status >= 100 && res.status <= 599);
  if (res.content_type.starts_with("application/json"))
    ZELVO_FUZZ_CHECK(!devservice::Json::parse(res.body, nullptr, false).is_discarded());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  devservice::Options options;
  // Fixed bytes keep a finding reproducible; no signer, so nothing is published.
  options.random = [](std::span<unsigned char> out) {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<unsigned char>(i * 31 + 7);
  };
  devservice::Service service(options);
  try {
    // Twice: a request may change the state the second one meets (faults, records).
    const auto req = request_from(zelvo::fuzz::text(data, size));
    check_answer(service.handle(req));
    check_answer(service.handle(req));
    devservice::Request log;
    log.method = "GET";
    log.path = "/_control/requests";
    auto answer = service.handle(log);
    ZELVO_FUZZ_CHECK(answer.status == 200);
    ZELVO_FUZZ_CHECK(devservice::Json::parse(answer.body, nullptr, false).is_array());
  } catch (...) {
    ZELVO_FUZZ_CHECK(!"the service threw");
  }
  return 0;
}
