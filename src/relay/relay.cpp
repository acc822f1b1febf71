/*
 * Runs HTTP requests on one libcurl worker thread and delivers their outcomes on the main thread.
 * fetch() checks the address against the scope and passes a Transfer to the worker, where begin()
 * and setup() start it; finish() then answers it or gives it to follow(), which checks the
 * redirect target and goes back to begin(). A Transfer has one owner at a time, and that is the
 * active map while libcurl works on it. Cookies live in a libcurl share, which one extra handle
 * loads and reads, and they are written to the file when their text changes and on stopping.
 */
#include "relay/relay.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <map>

#include "curl_worker/curl_worker.hpp"
#include "handles/curl_protocols.hpp"
#include "handles/handles.hpp"
#include "relay/internal.hpp"

namespace zelvo::relay {
namespace {

using handles::Easy;
using handles::Share;
using handles::Slist;

void append(Slist& list, const std::string& line) {
  // On failure this returns null and leaves the old list intact and still owned. On success the
  // result contains the old nodes, so the old pointer is released, not freed, before the new one
  // is stored.
  curl_slist* next = curl_slist_append(list.get(), line.c_str());
  if (next) {
    (void)list.release();
    list.reset(next);
  }
}

std::string limit_text(std::size_t bytes) {
  // Uses the largest unit that divides evenly: 2097152 gives "2 MiB", 10240 gives "10 KiB" and
  // 1536 stays "1536 bytes".
  if (bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes % (1u << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

// One request, across its redirect hops: made by fetch(), then the worker's alone.
struct Transfer {
  std::optional<std::uint64_t> rid;
  Request req;
  Done done;
  int hops = 0;

  // From here on the members belong to a single hop and setup() renews them, while those above
  // last for the whole request. libcurl holds pointers to this object and its error buffer, so a
  // Transfer must keep its address while its handle is in use; moving the unique_ptr does not
  // change it.
  Easy easy;
  Slist headers;
  Slist connect_to;
  char errbuf[CURL_ERROR_SIZE] = {};
  std::size_t max_body = 0;
  bool too_big = false;
  std::string status_text;
  std::vector<std::pair<std::string, std::string>> answer_headers;
  std::string body;
};

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  // Counts decoded bytes, so a small compressed answer that unpacks beyond the limit is caught
  // here, whereas CURLOPT_MAXFILESIZE_LARGE can stop an answer by its announced size. A body of
  // exactly max_body bytes passes.
  if (t->body.size() + len > t->max_body) {
    t->too_big = true;
    return 0;  // aborts the transfer with CURLE_WRITE_ERROR
  }
  t->body.append(data, len);
  return len;
}

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  const std::string_view line(data, len);
  if (auto text = answer_head::status_text(line)) t->status_text = std::move(*text);
  // Trailers after the body are not the answer's headers.
  if (t->body.empty()) answer_head::add_line(t->answer_headers, line);
  return len;
}

using bridge::origin_of;

// Other 3xx answers, such as 300 and 304, are not followed and reach the caller as ordinary
// responses.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Names are compared exactly, so both sides must be lower-case, as parse_request and
// answer_head::add_line leave them.
bool has_header(const std::vector<Header>& hs, std::string_view name) {
  return std::any_of(hs.begin(), hs.end(), [&](const Header& h) { return h.first == name; });
}

void drop_headers(std::vector<Header>& hs, std::initializer_list<std::string_view> names) {
  std::erase_if(hs, [&](const Header& h) {
    return std::find(names.begin(), names.end(), h.first) != names.end();
  });
}

}  // namespace

struct Relay::Impl {
  // The cookie engine that every transfer shares. All transfers run on the one worker
  // thread, so the share needs no lock functions.
  struct Cookies {
    // Declared before the jar so that it is destroyed after it: libcurl refuses to clean up a
    // share that a handle still uses.
    Share share;
    Easy jar;  // never performed: the handle through which the shared cookies are read and loaded
    std::string saved;  // the text last written to the file
  };

  Options opt;  // not changed once made: any thread reads it
  std::unique_ptr<curl_worker::Worker> worker;
  curl_worker::WorkerBound<Cookies> cookies;
  curl_worker::WorkerBound<std::map<CURL*, std::unique_ptr<Transfer>>> active;

  // Members are initialised in the order of their declaration, so worker must stay declared before
  // cookies and active, which bind to *worker here.
  Impl(Options options, std::unique_ptr<curl_worker::Worker> w, Cookies c)
      : opt(std::move(options)),
        worker(std::move(w)),
        cookies(*worker, "the relay's cookie store", std::move(c)),
        active(*worker, "the relay's transfers") {}
  // The bound members go after the worker's thread.
  ~Impl() { worker->stop(); }

  void post(Done done, Outcome outcome) {
    opt.main->post([done = std::move(done), outcome = std::move(outcome)]() mutable {
      done(std::move(outcome));
    });
  }

  void fail(std::unique_ptr<Transfer> t, std::string why) {
    post(std::move(t->done), std::unexpected(std::move(why)));
  }

  // ---- worker thread ----

  CURLM* multi() const { return worker->multi(); }

  void started() {
    // The saved text is read back from libcurl after loading, not taken from the file, so later
    // comparisons set libcurl's own output against itself and differences in file layout cause no
    // write.
    load_cookies();
    cookies->saved = cookie_text();
  }

  // Requests in flight are dropped without an answer; the cookies are saved.
  void stopping() {
    // Each handle leaves the multi handle before clear() destroys it, the order libcurl asks for.
    for (auto& [easy, t] : *active) curl_multi_remove_handle(multi(), easy);
    active->clear();
    save(cookie_text());
  }

  void begin(std::unique_ptr<Transfer> t) {
    if (t->rid) {
      // A redirected transfer comes through here again without clashing with itself, since
      // finish() has already taken it out of the map.
      for (const auto& [_, other] : *active)
        if (other->rid == t->rid) {
          // The id is copied first because the order in which arguments are evaluated is not
          // fixed: t could already be empty when the message is built.
          auto id = *t->rid;
          fail(std::move(t), "request id " + std::to_string(id) + " is already in use");
          return;
        }
    }
    if (auto why = setup(*t)) {
      fail(std::move(t), *why);
      return;
    }
    // The raw handle is kept because it is also the map key, and t is moved away in the call that
    // inserts it.
    CURL* easy = t->easy.get();
    if (curl_multi_add_handle(multi(), easy) != CURLM_OK) {
      fail(std::move(t), "request failed: could not start the transfer");
      return;
    }
    active->emplace(easy, std::move(t));
  }

  // Prepares a fresh handle for the transfer's current hop.
  std::optional<std::string> setup(Transfer& t) {
    // The old handle goes before the lists it points to are freed below. Starting from a new one
    // also means that no option of the previous hop, such as its method or body, carries over.
    t.easy.reset(curl_easy_init());
    if (!t.easy) return "request failed: out of memory";
    t.headers.reset();
    t.connect_to.reset();
    t.errbuf[0] = '\0';
    t.max_body = opt.max_body;
    t.too_big = false;
    t.status_text.clear();
    t.answer_headers.clear();
    t.body.clear();

    CURL* e = t.easy.get();
    const Request& r = t.req;
    curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
    curl_worker::use_proxy(e, r.url);
    curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(e, CURLOPT_SHARE, cookies->share.get());
    // Turns the cookie engine on for this handle; "" names no file to read.
    curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    handles::allow_curl_protocols(e, "http,https", false);
    handles::allow_curl_protocols(e, "http,https", true);
    // A proxy's CONNECT answer is not the service's.
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // Redirects are followed here, one hop at a time, each checked against the scope.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opt.connect_timeout.count()));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(opt.timeout.count()));
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(opt.max_body));
    // An empty string offers every encoding this libcurl supports and has the answer decoded
    // before on_body sees it.
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errbuf);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    if (!opt.connect_to.empty()) {
      // The empty host and port before the target match every request: "localhost:8443" becomes
      // "::localhost:8443". Only the connection is redirected; the Host header and the certificate
      // check still use the name in the URL.
      append(t.connect_to, "::" + opt.connect_to);
      curl_easy_setopt(e, CURLOPT_CONNECT_TO, t.connect_to.get());
    }

    if (r.method == "GET") {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (r.method == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
      if (!r.body.empty() || r.method == "POST" || r.method == "PUT" || r.method == "PATCH") {
        // The size must be set before the body: CURLOPT_COPYPOSTFIELDS then copies exactly that
        // many bytes, where it would otherwise stop at the first NUL.
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
        curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, r.body.c_str());
      }
      // Replaces just the method word. PUT and PATCH keep the upload set up above, and a DELETE
      // without a body goes out like a GET under another name.
      if (r.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    }

    // libcurl reads "name;" as a header with an empty value, while "name:" with nothing after it
    // would remove the header.
    for (const auto& [name, value] : r.headers)
      append(t.headers, value.empty() ? name + ";" : name + ": " + value);
    // libcurl's own defaults that a page's fetch would not send.
    if (!has_header(r.headers, "content-type")) append(t.headers, "Content-Type:");
    // Without this, libcurl may send "Expect: 100-continue" with larger bodies and wait for an
    // answer before sending them.
    append(t.headers, "Expect:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headers.get());
    return std::nullopt;
  }

  void finish(CURL* easy, CURLcode code) {
    auto it = active->find(easy);
    if (it == active->end()) return;
    // Taking the transfer out of the map keeps its handle alive in t, so the getinfo calls below
    // still work after the handle has left the multi handle.
    std::unique_ptr<Transfer> t = std::move(it->second);
    active->erase(it);
    curl_multi_remove_handle(multi(), easy);
    // Runs after every hop, failed ones included, because a redirect or a broken answer may
    // already have set cookies.
    save_if_changed();

    // Tested before the general error, since the abort made by on_body arrives as a write error
    // whose message would not name the limit.
    if (t->too_big || code == CURLE_FILESIZE_EXCEEDED) {
      fail(std::move(t),
           "the answer body is larger than the relay's limit of " + limit_text(opt.max_body));
      return;
    }
    if (code != CURLE_OK) {
      std::string detail = t->errbuf[0] ? std::string(t->errbuf) : curl_easy_strerror(code);
      fail(std::move(t), "request failed: " + detail);
      return;
    }
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    // libcurl gives the absolute target, already resolved against the current address. The string
    // belongs to the handle; follow() takes a copy, which must outlive the handle that setup()
    // replaces. A redirect status without a target is delivered as a normal answer.
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
    if (is_redirect(status) && location) {
      follow(std::move(t), status, location);
      return;
    }
    char* final_url = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &final_url);
    Response resp;
    resp.status = status;
    resp.status_text = std::move(t->status_text);
    resp.url = final_url ? final_url : t->req.url;
    resp.headers = std::move(t->answer_headers);
    // As fetch does: the cookie store keeps these, and the page never sees them (an
    // HttpOnly session cookie stays out of the page's reach).
    drop_headers(resp.headers, {"set-cookie", "set-cookie2"});
    resp.body = text::valid_utf8(t->body);
    post(std::move(t->done), std::move(resp));
  }

  void follow(std::unique_ptr<Transfer> t, long status, std::string location) {
    // hops counts the redirects already followed: with a limit of 5, five are followed and the
    // sixth fails.
    if (t->hops >= opt.max_redirects) {
      fail(std::move(t),
           "too many redirects (more than " + std::to_string(opt.max_redirects) + ")");
      return;
    }
    auto next = opt.scope.admit(location);
    if (!next) {
      fail(std::move(t), std::string(kScopeRefusal) + location);
      return;
    }
    Request& r = t->req;
    // As browsers do: 303 turns everything but HEAD into GET, 301 and 302 turn POST
    // into GET; the body and the headers that describe it go.
    if ((status == 303 && r.method != "GET" && r.method != "HEAD") ||
        ((status == 301 || status == 302) && r.method == "POST")) {
      // For example, a DELETE becomes a GET after 303 but stays a DELETE after 302. 307 and 308
      // keep the method and the body.
      r.method = "GET";
      r.body.clear();
      drop_headers(r.headers,
                   {"content-type", "content-encoding", "content-language", "content-location"});
    }
    // Credentials never follow a redirect to another origin.
    if (origin_of(r.url) != origin_of(*next)) drop_headers(r.headers, {"authorization"});
    // Set after the origin comparison above, which needs the old address.
    r.url = *next;
    ++t->hops;
    begin(std::move(t));
  }

  void cancel(std::uint64_t rid) {
    for (auto it = active->begin(); it != active->end(); ++it) {
      if (it->second->rid != rid) continue;
      // Ownership is taken before erase(), which would otherwise destroy the handle, and it->first
      // is used before the iterator becomes invalid. One match is enough, because begin() lets no
      // two active transfers share an id.
      std::unique_ptr<Transfer> t = std::move(it->second);
      curl_multi_remove_handle(multi(), it->first);
      active->erase(it);
      fail(std::move(t), "request cancelled");
      return;
    }
  }

  // ---- cookies (worker thread) ----

  std::string cookie_text() {
    curl_slist* raw = nullptr;
    if (curl_easy_getinfo(cookies->jar.get(), CURLINFO_COOKIELIST, &raw) != CURLE_OK) return {};
    // The list from CURLINFO_COOKIELIST is the caller's to free. With no cookies it is null and
    // the text is empty.
    Slist list(raw);
    std::string out;
    for (curl_slist* l = list.get(); l; l = l->next) {
      out += l->data;
      out += '\n';
    }
    return out;
  }

  void load_cookies() {
    // Without a file path the cookies last only as long as the relay.
    if (opt.cookie_file.empty()) return;
    auto lines = cookie_file::load(opt.cookie_file);
    if (!lines) {
      std::cerr << "zelvo: ignoring the cookie file " << opt.cookie_file.string() << ": "
                << lines.error() << '\n'
                << std::flush;
      return;
    }
    if (lines->skipped > 0)
      std::cerr << "zelvo: skipped " << lines->skipped << " unreadable line"
                << (lines->skipped == 1 ? "" : "s") << " of the cookie file "
                << opt.cookie_file.string() << "; kept the other cookies\n"
                << std::flush;
    for (const auto& line : lines->lines)
      curl_easy_setopt(cookies->jar.get(), CURLOPT_COOKIELIST, line.c_str());
  }

  void save(const std::string& text) {
    if (opt.cookie_file.empty()) return;
    if (auto r = cookie_file::save(opt.cookie_file, text); !r) {
      std::cerr << "zelvo: could not save the cookies: " << r.error() << '\n' << std::flush;
      return;
    }
    // Remembered only after a successful write, so after a failure the text still differs and the
    // next finished hop tries again.
    cookies->saved = text;
  }

  void save_if_changed() {
    std::string now = cookie_text();
    if (now != cookies->saved) save(now);
  }
};

Relay::Relay(Key, std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Relay::~Relay() { shutdown(); }

std::expected<std::unique_ptr<Relay>, std::string> Relay::create(Options options) {
  if (!options.main) return std::unexpected(std::string("the relay needs the main thread"));
  auto worker = curl_worker::Worker::create("the relay");
  if (!worker) return std::unexpected(worker.error());
  Impl::Cookies cookies;
  cookies.share.reset(curl_share_init());
  cookies.jar.reset(curl_easy_init());
  if (!cookies.share || !cookies.jar)
    return std::unexpected(std::string("the relay could not start libcurl"));
  // Must come before a handle joins the share, because libcurl refuses to change the options of a
  // share in use.
  curl_share_setopt(cookies.share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  curl_easy_setopt(cookies.jar.get(), CURLOPT_SHARE, cookies.share.get());
  auto impl = std::make_unique<Impl>(std::move(options), std::move(*worker), std::move(cookies));
  Impl* raw = impl.get();
  // The callbacks keep a raw pointer, so the worker starts only once the Impl is complete. Moving
  // the unique_ptr into the Relay leaves the Impl at the same address.
  raw->worker->run({.started = [raw] { raw->started(); },
                    .finished = [raw](CURL* easy, CURLcode code) { raw->finish(easy, code); },
                    .stopping = [raw] { raw->stopping(); }});
  return std::make_unique<Relay>(Key{}, std::move(impl));
}

void Relay::fetch(Request request, Done done, std::optional<std::uint64_t> rid) {
  // The refusal is posted too, so done does not run inside fetch(). From here on the normalised
  // address is used, which makes the address requested the one the scope admitted.
  auto normalised = impl_->opt.scope.admit(request.url);
  if (!normalised) {
    impl_->post(std::move(done), std::unexpected(std::string(kScopeRefusal) + request.url));
    return;
  }
  request.url = *normalised;
  auto t = std::make_unique<Transfer>();
  t->rid = rid;
  t->req = std::move(request);
  t->done = std::move(done);
  Impl* impl = impl_.get();
  // When the worker is no longer running, the task still answers done with an error. The raw Impl
  // pointer relies on ~Relay stopping the worker before impl_ is destroyed.
  impl->worker->post([impl, t = std::move(t)](bool running) mutable {
    if (running)
      impl->begin(std::move(t));
    else
      impl->fail(std::move(t), "the relay has stopped");
  });
}

void Relay::cancel(std::uint64_t rid) {
  Impl* impl = impl_.get();
  impl->worker->post([impl, rid](bool running) {
    if (running) impl->cancel(rid);
  });
}

void Relay::shutdown() {
  // The destructor calls this again after an explicit shutdown, and ~Impl stops the worker once
  // more, so Worker::stop() has to bear repeated calls.
  if (impl_) impl_->worker->stop();
}

}  // namespace zelvo::relay
