// The updater's transfers: one worker thread running libcurl's multi interface, as the
// relay does. Downloads stream into a file of a private temporary folder.
#include <curl/curl.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include <random>
#endif

#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "handles/handles.hpp"
#include "updater/updater.hpp"

namespace zelvo::updater {
namespace {

using handles::Easy;
using handles::Fd;
using handles::Multi;
using handles::Slist;

std::string size_text(std::uint64_t bytes) {
  if (bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

struct Transfer {
  bool is_download = false;
  std::string url;
  Easy easy;
  Slist headers;
  char errbuf[CURL_ERROR_SIZE] = {};
  std::uint64_t limit = 0;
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
    main->post([cb = progress, p] { cb(p); });
  }

  // The answer's head is complete once the first body byte (or the end) arrives.
  void start() {
    if (started) return;
    started = true;
    long status = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    curl_off_t length = -1;
    curl_easy_getinfo(easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (status < 200 || status > 299) return;
    Progress p{Progress::Kind::started, std::nullopt};
    if (length >= 0) p.length = static_cast<std::uint64_t>(length);
    post_progress(p);
  }
};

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
  if (t->received + len > t->limit) {
    t->too_big = true;
    return 0;
  }
  for (std::size_t done = 0; done < len;) {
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

// ---- TempDir ----

std::expected<std::unique_ptr<TempDir>, std::string> TempDir::create(std::string_view prefix) {
  std::error_code ec;
  auto base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
#ifdef _WIN32
  // The user's own temporary folder admits that user alone, and the new folder takes
  // its access rights; a name nobody can guess, made only when it is new, means no one
  // else prepared it.
  std::random_device rd;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char name[17];
    std::snprintf(name, sizeof name, "%08x%08x", rd(), rd());
    const auto path = base / (std::string(prefix) + name);
    if (CreateDirectoryW(path.c_str(), nullptr)) return std::make_unique<TempDir>(Key{}, path);
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  return std::unexpected("could not create a temporary folder: " +
                         std::system_category().message(static_cast<int>(GetLastError())));
#else
  std::string tmpl = (base / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp makes the folder with mode 0700.
  if (!::mkdtemp(tmpl.data()))
    return std::unexpected("could not create a temporary folder: " +
                           std::string(std::strerror(errno)));
  return std::make_unique<TempDir>(Key{}, tmpl);
#endif
}

TempDir::~TempDir() {
  if (keep_) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

// ---- Net ----

struct Net::Impl {
  NetOptions opt;
  Multi multi;
  std::mutex mu;
  std::deque<std::unique_ptr<Transfer>> inbox;
  bool stopping = false;
  std::thread worker;
  bool shut = false;
  std::map<CURL*, std::unique_ptr<Transfer>> active;  // worker only

  void wake() { curl_multi_wakeup(multi.get()); }

  void queue(std::unique_ptr<Transfer> t) {
    {
      std::lock_guard lock(mu);
      if (!stopping) {
        inbox.push_back(std::move(t));
        t = nullptr;
      }
    }
    if (t) {
      fail(*t, "the updater has stopped");
      return;
    }
    wake();
  }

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

  void run() {
    for (;;) {
      std::deque<std::unique_ptr<Transfer>> ops;
      {
        std::lock_guard lock(mu);
        if (stopping) break;
        ops.swap(inbox);
      }
      for (auto& t : ops) begin(std::move(t));
      int running = 0;
      curl_multi_perform(multi.get(), &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left))
        if (msg->msg == CURLMSG_DONE) finish(msg->easy_handle, msg->data.result);
      curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
    }
    for (auto& [easy, t] : active) curl_multi_remove_handle(multi.get(), easy);
    active.clear();
  }

  void begin(std::unique_ptr<Transfer> t) {
    CURL* e = t->easy.get();
    curl_easy_setopt(e, CURLOPT_URL, t->url.c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, opt.redirect_protocols.c_str());
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opt.connect_timeout.count()));
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers.get());
    curl_easy_setopt(e, CURLOPT_USERAGENT, "zelvo-updater");
    // Checks are an hour apart: no connection is worth keeping open.
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t->limit));
    if (t->is_download) {
      curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(opt.download_timeout.count()));
      curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(opt.stall.count()));
    }
    if (curl_multi_add_handle(multi.get(), e) != CURLM_OK) {
      fail(*t, "could not start the transfer");
      return;
    }
    active.emplace(e, std::move(t));
  }

  void finish(CURL* easy, CURLcode code) {
    auto it = active.find(easy);
    if (it == active.end()) return;
    std::unique_ptr<Transfer> t = std::move(it->second);
    active.erase(it);
    curl_multi_remove_handle(multi.get(), easy);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);

    if (t->too_big || code == CURLE_FILESIZE_EXCEEDED) {
      const char* what = t->is_download ? "the download" : "the release JSON";
      fail(*t, std::string(what) + " is larger than the limit of " + size_text(t->limit));
      return;
    }
    if (t->write_failed) {
      fail(*t, "could not write the download: " + std::string(std::strerror(errno)));
      return;
    }
    if (code != CURLE_OK) {
      std::string detail = t->errbuf[0] ? std::string(t->errbuf) : curl_easy_strerror(code);
      fail(*t, "error sending request: " + detail);
      return;
    }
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
    t->out.reset();
    Download d{std::move(t->dir), std::move(t->file), t->received, 0};
    opt.main->post([cb = std::move(t->downloaded), d = std::make_shared<Download>(std::move(d))] {
      cb(std::move(*d));
    });
  }
};

std::expected<std::unique_ptr<Net>, std::string> Net::create(NetOptions options) {
  if (!options.main) return std::unexpected(std::string("the updater needs the main thread"));
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  auto impl = std::make_unique<Impl>();
  impl->opt = std::move(options);
  impl->multi.reset(curl_multi_init());
  if (!impl->multi) return std::unexpected(std::string("the updater could not start libcurl"));
  Impl* raw = impl.get();
  impl->worker = std::thread([raw] { raw->run(); });
  return std::make_unique<Net>(Key{}, std::move(impl));
}

Net::Net(Key, std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Net::~Net() { shutdown(); }

void Net::shutdown() {
  if (impl_->shut) return;
  impl_->shut = true;
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
  }
  impl_->wake();
  if (impl_->worker.joinable()) impl_->worker.join();
}

namespace {

Slist header_list(const std::vector<Header>& headers) {
  Slist list;
  for (const auto& [name, value] : headers) {
    std::string line = value.empty() ? name + ";" : name + ": " + value;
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
  auto dir = TempDir::create(impl_->opt.temp_prefix);
  if (!dir) return impl_->fail(*t, dir.error());
  t->dir = std::move(*dir);
  t->file = t->dir->path() / "update";
#ifdef _WIN32
  // Binary, or the C library would turn every line feed of the installer into two bytes.
  t->out.reset(::_wopen(t->file.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                        _S_IREAD | _S_IWRITE));
#else
  t->out.reset(::open(t->file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
#endif
  if (!t->out)
    return impl_->fail(*t,
                       "could not create the download file: " + std::string(std::strerror(errno)));
  impl_->queue(std::move(t));
}

}  // namespace zelvo::updater
