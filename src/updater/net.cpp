// The updater's transfers, on a curl worker of their own. Downloads stream into a file
// of a private temporary folder.
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <utility>

#include "curl_worker/curl_worker.hpp"
#include "files/files.hpp"
#include "handles/curl_protocols.hpp"
#include "handles/handles.hpp"
#include "text/text.hpp"
#include "updater/updater.hpp"

namespace zelvo::updater {
namespace {

using handles::Easy;
using handles::Fd;
using handles::Slist;

std::string size_text(std::uint64_t bytes) {
  // Whole multiples print in MiB, so 512 << 20 becomes "512 MiB"; other values print as exact
  // bytes rather than being rounded.
  if (bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

std::string speed_text(std::uint64_t bytes_per_second) {
  if (bytes_per_second % 1024 == 0) return std::to_string(bytes_per_second / 1024) + " KiB/s";
  return std::to_string(bytes_per_second) + " bytes/s";
}

// One request with all that libcurl needs while it runs. It is filled on the calling thread, then
// handed to the worker through queue() and touched only there. libcurl keeps raw pointers to this
// object, its error buffer and its header list, so it has to stay at one address until the handle
// has left the multi handle.
struct Transfer {
  bool is_download = false;
  std::string url;
  Easy easy;
  Slist headers;
  char errbuf[CURL_ERROR_SIZE] = {};
  std::uint64_t limit = 0;
  // Returning 0 from on_body gives libcurl only a general write error. This flag and the next one
  // tell finish() the real cause.
  bool too_big = false;
  bool write_failed = false;
  // get
  std::string body;
  std::function<void(std::expected<Answer, std::string>)> got;
  // download
  std::unique_ptr<TempDir> dir;
  std::filesystem::path file;
  Fd out;
  std::uint64_t received = 0;
  bool started = false;
  std::function<void(const Progress&)> progress;
  std::function<void(std::expected<Download, std::string>)> downloaded;
  platform::MainThread* main = nullptr;

  void post_progress(Progress p) {
    // The callback is copied, not moved, because it is called many times, and the posted call may
    // run after the transfer is gone.
    main->post([cb = progress, p] { cb(p); });
  }

  // The answer's head is complete once the first body byte (or the end) arrives.
  void start() {
    // Both on_body and finish() call this, so the flag keeps the started event to one per
    // transfer.
    if (started) return;
    started = true;
    long status = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    curl_off_t length = -1;
    curl_easy_getinfo(easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (status < 200 || status > 299) return;
    Progress p{Progress::Kind::started, std::nullopt};
    // libcurl reports -1 when the server sent no length; `length` then stays empty.
    if (length >= 0) p.length = static_cast<std::uint64_t>(length);
    post_progress(p);
  }
};

// Runs on the worker thread for each piece of body. A result other than `len` makes libcurl abort
// the transfer.
std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  if (!t->is_download) {
    if (t->body.size() + len > t->limit) {
      t->too_big = true;
      return 0;
    }
    t->body.append(data, len);
    return len;
  }
  long status = 0;
  curl_easy_getinfo(t->easy.get(), CURLINFO_RESPONSE_CODE, &status);
  // An error page is not the file: it is neither written nor reported as progress.
  if (status < 200 || status > 299) return len;
  t->start();
  // Tested before writing, so the file never grows past the limit; exactly `limit` bytes are still
  // accepted.
  if (t->received + len > t->limit) {
    t->too_big = true;
    return 0;
  }
  for (std::size_t done = 0; done < len;) {
    // write may take only part of the data, so the loop goes on from `done`. An interrupted call
    // is repeated and does not count as a failure.
    ssize_t w = ::write(t->out.get(), data + done, len - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      t->write_failed = true;
      return 0;
    }
    done += static_cast<std::size_t>(w);
  }
  t->received += len;
  t->post_progress({Progress::Kind::chunk, len});
  return len;
}

}  // namespace

// ---- Net ----

struct Net::Impl {
  NetOptions opt;  // not changed once made: any thread reads it
  std::unique_ptr<curl_worker::Worker> worker;
  // Has to be declared after `worker`, which its constructor uses.
  curl_worker::WorkerBound<std::map<CURL*, std::unique_ptr<Transfer>>> active;

  Impl(NetOptions options, std::unique_ptr<curl_worker::Worker> w)
      : opt(std::move(options)), worker(std::move(w)), active(*worker, "the updater's transfers") {}
  // The bound members go after the worker's thread.
  ~Impl() { worker->stop(); }

  CURLM* multi() const { return worker->multi(); }

  void queue(std::unique_ptr<Transfer> t) {
    // Ownership moves into the posted call. When the worker is no longer running, the caller still
    // gets an answer, through fail().
    worker->post([this, t = std::move(t)](bool running) mutable {
      if (running)
        begin(std::move(t));
      else
        fail(*t, "the updater has stopped");
    });
  }

  // Works on the calling thread as well as on the worker, since it touches only the transfer and
  // posts to the main thread. It moves the callback out, so a transfer can be failed only once and
  // must not be answered afterwards.
  void fail(Transfer& t, std::string why) {
    // The partial file and its folder are gone before the caller hears of the failure.
    t.out.reset();
    t.dir.reset();
    if (t.is_download)
      opt.main->post(
          [cb = std::move(t.downloaded), why = std::move(why)] { cb(std::unexpected(why)); });
    else
      opt.main->post([cb = std::move(t.got), why = std::move(why)] { cb(std::unexpected(why)); });
  }

  void stopping() {
    // Each handle leaves the multi handle before clear() destroys it, the order libcurl asks for.
    // No callback is posted here.
    for (auto& [easy, t] : *active) curl_multi_remove_handle(multi(), easy);
    active->clear();
  }

  void begin(std::unique_ptr<Transfer> t) {
    CURL* e = t->easy.get();
    curl_easy_setopt(e, CURLOPT_URL, t->url.c_str());
    curl_worker::use_proxy(e, t->url);
    // Keeps libcurl from using signals for timeouts, which is unsuitable in a process with several
    // threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    handles::allow_curl_protocols(e, "http,https", false);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    // Redirects have their own list of schemes. With the default "https", a request that starts on
    // https cannot be led to plain http.
    handles::allow_curl_protocols(e, opt.redirect_protocols.c_str(), true);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opt.connect_timeout.count()));
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
    // A raw pointer that stays valid when `t` moves into `active`, because only the unique_ptr
    // moves, not the Transfer.
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers.get());
    curl_easy_setopt(e, CURLOPT_USERAGENT, "zelvo-updater");
    // Checks are an hour apart: no connection is worth keeping open.
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    // Stops a transfer whose announced length is over the limit before its body is read. The
    // counting in on_body covers answers that announce no length.
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t->limit));
    if (t->is_download) {
      curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(opt.download_timeout.count()));
      curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(opt.min_speed));
      curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(opt.slow_window.count()));
    }
    // On failure the transfer never enters `active`, so finish() cannot see it and the answer has
    // to be given here.
    if (curl_multi_add_handle(multi(), e) != CURLM_OK) {
      fail(*t, "could not start the transfer");
      return;
    }
    active->emplace(e, std::move(t));
  }

  void finish(CURL* easy, CURLcode code) {
    auto it = active->find(easy);
    if (it == active->end()) return;
    // Taken out of the map first, so that the transfer lives to the end of this function on each
    // path and is destroyed after its handle has been removed. `easy` stays usable until then.
    std::unique_ptr<Transfer> t = std::move(it->second);
    active->erase(it);
    curl_multi_remove_handle(multi(), easy);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);

    // Tested before the general error below, because an abort from on_body also arrives with a
    // code other than CURLE_OK.
    if (t->too_big || code == CURLE_FILESIZE_EXCEEDED) {
      const char* what = t->is_download ? "the download" : "the release JSON";
      fail(*t, std::string(what) + " is larger than the limit of " + size_text(t->limit));
      return;
    }
    if (t->write_failed) {
      fail(*t, "could not write the download: " + text::errno_text());
      return;
    }
    if (code == CURLE_OPERATION_TIMEDOUT && t->is_download) {
      // The same code for the speed floor and the whole time limit: the time tells.
      curl_off_t spent_us = 0;
      curl_easy_getinfo(easy, CURLINFO_TOTAL_TIME_T, &spent_us);
      // The added second allows for a total measured slightly short of the limit: with 900 s, a
      // transfer that ended at 899.5 s still counts as having used the whole time.
      if (std::chrono::microseconds(spent_us) + std::chrono::seconds(1) < opt.download_timeout) {
        fail(*t, "the download stayed below " + speed_text(opt.min_speed) + " for " +
                     std::to_string(opt.slow_window.count()) +
                     " s and was stopped; try again later");
        return;
      }
      fail(*t,
           "the download took longer than " +
               std::to_string(
                   std::chrono::duration_cast<std::chrono::minutes>(opt.download_timeout).count()) +
               " minutes and was stopped; try again later");
      return;
    }
    if (code != CURLE_OK) {
      // The error buffer usually says more than the code's general text, but libcurl may leave it
      // empty.
      std::string detail = t->errbuf[0] ? std::string(t->errbuf) : curl_easy_strerror(code);
      fail(*t, "error sending request: " + detail);
      return;
    }
    // Any HTTP status is a success here and travels in the Answer; read_feed is what judges it.
    // Downloads check the status below instead.
    if (!t->is_download) {
      opt.main->post([cb = std::move(t->got), a = Answer{status, std::move(t->body)}]() mutable {
        cb(std::move(a));
      });
      return;
    }
    if (status < 200 || status > 299) {
      fail(*t, "the download failed with status " + std::to_string(status));
      return;
    }
    t->start();  // an empty file has no body chunk
    t->post_progress({Progress::Kind::finished, std::nullopt});
    // The file is closed before the main thread gets it, so no descriptor is left open for writing
    // when the caller uses it.
    t->out.reset();
    // The folder moves along with the path, so the file's lifetime is now tied to the Download.
    Download d{std::move(t->dir), std::move(t->file), t->received, 0};
    // Download holds a unique_ptr and cannot be copied; the shared_ptr keeps the posted lambda
    // copyable.
    opt.main->post([cb = std::move(t->downloaded), d = std::make_shared<Download>(std::move(d))] {
      cb(std::move(*d));
    });
  }
};

std::expected<std::unique_ptr<Net>, std::string> Net::create(NetOptions options) {
  if (!options.main) return std::unexpected(std::string("the updater needs the main thread"));
  auto worker = curl_worker::Worker::create("the updater");
  if (!worker) return std::unexpected(worker.error());
  auto impl = std::make_unique<Impl>(std::move(options), std::move(*worker));
  // The callbacks keep this pointer. It stays valid when `impl` moves into the Net, because the
  // object itself does not move.
  Impl* raw = impl.get();
  raw->worker->run({.started = nullptr,
                    .finished = [raw](CURL* easy, CURLcode code) { raw->finish(easy, code); },
                    .stopping = [raw] { raw->stopping(); }});
  return std::make_unique<Net>(Key{}, std::move(impl));
}

Net::Net(Key, std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Net::~Net() { shutdown(); }

// May run more than once for one Net: by an explicit call, from ~Net and again from ~Impl, so
// stop() has to accept repeated calls.
void Net::shutdown() { impl_->worker->stop(); }

namespace {

Slist header_list(const std::vector<Header>& headers) {
  Slist list;
  for (const auto& [name, value] : headers) {
    // In a libcurl header list "Name;" sends a header with an empty value, whereas "Name:" would
    // remove the header.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    // Append returns the head of the list, which after the first entry is the pointer already
    // held. Releasing it before reset keeps the list from being freed while it is still in use.
    if (curl_slist* next = curl_slist_append(list.get(), line.c_str())) {
      (void)list.release();
      list.reset(next);
    }
  }
  return list;
}

}  // namespace

void Net::get(std::string url, std::vector<Header> headers,
              std::optional<std::chrono::milliseconds> timeout,
              std::function<void(std::expected<Answer, std::string>)> done) {
  auto t = std::make_unique<Transfer>();
  t->url = std::move(url);
  t->got = std::move(done);
  t->limit = impl_->opt.max_feed;
  t->main = impl_->opt.main;
  t->headers = header_list(headers);
  t->easy.reset(curl_easy_init());
  if (!t->easy) return impl_->fail(*t, "out of memory");
  // Set here and not in begin(), since only this call knows its own timeout; without one,
  // check_timeout applies.
  curl_easy_setopt(t->easy.get(), CURLOPT_TIMEOUT_MS,
                   static_cast<long>(timeout.value_or(impl_->opt.check_timeout).count()));
  impl_->queue(std::move(t));
}

void Net::download(std::string url, std::vector<Header> headers,
                   std::function<void(const Progress&)> progress,
                   std::function<void(std::expected<Download, std::string>)> done) {
  auto t = std::make_unique<Transfer>();
  t->is_download = true;
  t->url = std::move(url);
  t->progress = std::move(progress);
  t->downloaded = std::move(done);
  t->limit = impl_->opt.max_download;
  t->main = impl_->opt.main;
  t->headers = header_list(headers);
  t->easy.reset(curl_easy_init());
  if (!t->easy) return impl_->fail(*t, "out of memory");
  // The folder and file are made on the calling thread before anything is queued, so a disk
  // problem is reported without starting a transfer. `done` still hears of it through a posted
  // call, not from inside download().
  auto dir = TempDir::create(impl_->opt.temp_prefix);
  if (!dir) return impl_->fail(*t, dir.error());
  t->dir = std::move(*dir);
  t->file = t->dir->path() / "update";
  t->out.reset(files::create_private(t->file));
  if (!t->out) return impl_->fail(*t, "could not create the download file: " + text::errno_text());
  impl_->queue(std::move(t));
}

}  // namespace zelvo::updater
