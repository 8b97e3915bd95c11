#pragma once
// The real transport: libcurl's multi interface driven by one long-lived worker thread. Easy
// handles are kept and reset between transfers, and share the multi handle's connection pool,
// so connections are reused. TLS peer and host verification are always on.

#include <filesystem>
#include <memory>
#include <optional>

#include "platform/net/Transport.hpp"

namespace platform {

class CurlTransport : public Transport {
 public:
  struct Options {
    // PEM CA certificates trusted in place of the system's store; empty: the system's store.
    std::filesystem::path trustedCertificatesFile;
    // Caps every request's time-out (tests).
    std::optional<std::chrono::milliseconds> timeoutLimit;
    std::size_t maxBodyBytes = TransportLimits::kMaxBodyBytes;
  };

  explicit CurlTransport(Options options);
  // Cancels what is still in flight (each completion gets URLError::cancelled) and ends the
  // worker, which does all of libcurl's cleanup on its own thread.
  ~CurlTransport() override;
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  void perform(URLRequest request, Completion completion) override;

  // The process's instance, which follows setTrustedCertificatesFile() and setTimeoutLimit().
  static std::shared_ptr<Transport> processTransport();

 private:
  struct Impl;
  CurlTransport(Options options, bool followsProcessSettings);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
