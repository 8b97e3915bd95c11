/*
 * Answers requests from registered handlers on a single worker thread. perform() queues a job that
 * is due at once; loop() picks the job with the earliest due time and runs it with the mutex
 * released, so a handler or completion may call perform() or serve(). run() looks the handler up
 * by normalised origin, then delivers its reply, follows a redirect or queues the job again as a
 * time-out. The mutex guards handlers, seen, jobs and stopping; options is written before the
 * thread starts and only read afterwards.
 */
#include "platform/testing/FakeTransport.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "platform/foundation/URL.hpp"

namespace platform {
namespace {

std::string originOf(const URL& url) {
  int port = url.port;
  if (port < 0) port = url.scheme == "https" ? 443 : 80;
  std::string host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
  return url.scheme + "://" + host + ":" + std::to_string(port);
}

// The fields a server sees: the caller's, plus what an HTTP/1.1 client adds on its own.
URLRequest asSent(const URLRequest& request, const URL& url) {
  URLRequest r = request;
  r.allHTTPHeaderFields = sanitizedHeaders(request.allHTTPHeaderFields);
  auto add = [&](const char* name, std::string value) {
    // A field the caller has set wins; only absent ones are filled in.
    if (!r.valueForHTTPHeaderField(name)) r.allHTTPHeaderFields.emplace_back(name, value);
  };
  add("Host", url.port < 0 ? url.host : url.host + ":" + std::to_string(url.port));
  add("Accept", "*/*");
  add("Accept-Encoding", "deflate, gzip, br, zstd");
  // Every other method counts as having a body, so an empty POST gets Content-Length 0.
  const bool hasBody = r.httpMethod != "GET" && r.httpMethod != "HEAD";
  if (hasBody) {
    add("Content-Length", std::to_string(r.httpBody.size()));
    add("Content-Type", "application/x-www-form-urlencoded");
  }
  return r;
}

std::optional<std::string> redirectTarget(const URL& from, const std::string& location) {
  if (location.starts_with("/")) return originOf(from) + location;
  if (URL::URLWithString(location)) return location;
  return std::nullopt;
}

}  // namespace

struct FakeTransport::Impl {
  struct Job {
    std::chrono::steady_clock::time_point due;
    URLRequest request;
    Completion completion;
    bool timeOut = false;  // due marks the time-out of a stalled request
    int redirects = 0;
    // Stays the same along the whole chain, because redirectError() is given the first request as
    // well as the current URL.
    std::optional<URLRequest> original;  // as first made, once redirected
  };

  Options options;
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, Handler> handlers;
  std::vector<URLRequest> seen;
  std::vector<Job> jobs;
  bool stopping = false;
  std::thread worker;

  // An exception leaving the worker thread would end the process, so what a completion throws is
  // dropped here.
  static void complete(Completion& c, TransportResult r) {
    try {
      if (c) c(std::move(r));
    } catch (...) {
    }
  }
  static TransportResult failure(URLError e) {
    TransportResult r;
    r.error = std::move(e);
    return r;
  }

  // Zero or less means 60 seconds, and the limit can only shorten: 30 s under a 5 s limit gives 5
  // s.
  std::chrono::milliseconds timeoutOf(const URLRequest& r) const {
    auto t = r.timeoutInterval.count() > 0 ? r.timeoutInterval : std::chrono::milliseconds(60000);
    return options.timeoutLimit ? std::min(t, *options.timeoutLimit) : t;
  }

  // Runs one job on the worker thread, without the lock.
  void run(Job job) {
    // A stalled job comes back here once due and ends without reaching its handler a second time.
    if (job.timeOut) return complete(job.completion, failure(URLError::make(URLError::timedOut)));
    if (auto refused = admissionError(job.request))
      return complete(job.completion, failure(*refused));
    auto url = URL::URLWithString(job.request.url);
    Handler handler;
    URLRequest sent = asSent(job.request, *url);
    {
      std::lock_guard lock(mutex);
      auto it = handlers.find(originOf(*url));
      if (it != handlers.end()) {
        // Copied so that it can run without the lock while serve() replaces the entry. Each
        // redirect hop that finds a handler adds its own entry to seen.
        handler = it->second;
        seen.push_back(sent);
      }
    }
    if (!handler)
      return complete(job.completion, failure(URLError::make(URLError::cannotConnectToHost)));
    Reply reply;
    try {
      reply = handler(sent);
    } catch (...) {
      return complete(job.completion, failure(URLError::make(URLError::networkConnectionLost)));
    }
    if (reply.stall) {
      std::lock_guard lock(mutex);
      // Waiting in the queue leaves the worker free for other jobs. The time-out counts from now,
      // not from perform(). Braced initialisers are evaluated left to right, so timeoutOf() reads
      // the request before it is moved.
      jobs.push_back({std::chrono::steady_clock::now() + timeoutOf(job.request),
                      std::move(job.request), std::move(job.completion), true, 0, std::nullopt});
      changed.notify_all();
      return;
    }
    if (const std::string* location = headerValue(reply.headers, "Location");
        location && reply.status >= 300 && reply.status < 400 && reply.status != 304) {
      // redirects counts the hops already followed, so hop number kMaxRedirects is still taken and
      // the one after it fails.
      if (job.redirects >= kMaxRedirects)
        return complete(job.completion, failure(URLError::make(URLError::httpTooManyRedirects)));
      if (auto target = redirectTarget(*url, *location)) {
        Job next = std::move(job);
        if (!next.original) next.original = next.request;
        if (auto refused = redirectError(*next.original, next.request.url, *target))
          return complete(next.completion, failure(*refused));
        next.request = redirectedRequest(next.request, reply.status, *target);
        ++next.redirects;
        // The new URL goes through admission and handler lookup again, ahead of other queued jobs;
        // the hop limit bounds the recursion.
        return run(std::move(next));
      }
    }
    if (reply.body.size() > options.maxBodyBytes) {
      URLError e = URLError::make(URLError::dataLengthExceedsMaximum);
      e.localizedDescription = "The response is larger than the maximum of " +
                               std::to_string(options.maxBodyBytes) + " bytes.";
      return complete(job.completion, failure(std::move(e)));
    }
    TransportResult r;
    r.response.url = job.request.url;
    r.response.statusCode = reply.status;
    r.response.allHeaderFields = std::move(reply.headers);
    // A HEAD reply loses its body only here, after that body has counted towards the size limit.
    if (job.request.httpMethod != "HEAD") r.body = std::move(reply.body);
    complete(job.completion, std::move(r));
  }

  void loop() {
    std::unique_lock lock(mutex);
    for (;;) {
      if (stopping) break;
      auto now = std::chrono::steady_clock::now();
      auto next = jobs.end();
      // The strict comparison keeps the job queued first when due times are equal.
      for (auto it = jobs.begin(); it != jobs.end(); ++it)
        if (next == jobs.end() || it->due < next->due) next = it;
      if (next == jobs.end()) {
        changed.wait(lock);
        continue;
      }
      if (next->due > now) {
        changed.wait_until(lock, next->due);
        continue;
      }
      // Taken out before unlocking, because a perform() during the run may reallocate jobs and
      // invalidate next.
      Job job = std::move(*next);
      jobs.erase(next);
      lock.unlock();
      run(std::move(job));
      lock.lock();
    }
    std::vector<Job> left;
    // Swapped out so that completions run without the lock; one that took it again would deadlock.
    left.swap(jobs);
    lock.unlock();
    for (auto& job : left)
      complete(job.completion, failure(URLError::make(URLError::cancelled)));
  }
};

FakeTransport::FakeTransport() : FakeTransport(Options{}) {}

FakeTransport::FakeTransport(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = options;
  // The thread may hold a plain pointer because the destructor joins it before impl_ is released.
  impl_->worker = std::thread([impl = impl_.get()] { impl->loop(); });
}

FakeTransport::~FakeTransport() {
  {
    std::lock_guard lock(impl_->mutex);
    // Set under the lock, so the worker cannot miss it between testing stopping and starting to
    // wait.
    impl_->stopping = true;
  }
  impl_->changed.notify_all();
  if (impl_->worker.joinable()) impl_->worker.join();
}

void FakeTransport::serve(const std::string& origin, Handler handler) {
  auto url = URL::URLWithString(origin);
  // An origin that does not parse is ignored; serving a known origin again replaces its handler.
  if (!url) return;
  std::lock_guard lock(impl_->mutex);
  impl_->handlers[originOf(*url)] = std::move(handler);
}

std::vector<URLRequest> FakeTransport::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->seen;
}

void FakeTransport::perform(URLRequest request, Completion completion) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->jobs.push_back({std::chrono::steady_clock::now(), std::move(request),
                           std::move(completion), false, 0, std::nullopt});
  }
  impl_->changed.notify_all();
}

}  // namespace platform
