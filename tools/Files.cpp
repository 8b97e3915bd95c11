/*
 * Reads one input whole into memory under a size limit, and tests that an output folder accepts
 * new files. Both functions report failure through their results: the reader returns nullopt and
 * puts the reason in *why, the folder check returns the reason as text, with empty text for
 * success. They share no state, so either can be called alone.
 */
#include "Files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrova::tools {

std::optional<std::string> readInputFile(const std::filesystem::path& path, std::string* why,
                                         std::size_t maxBytes) {
  auto fail = [why](std::string reason) -> std::optional<std::string> {
    if (why) *why = std::move(reason);
    return std::nullopt;
  };
  const bool stdinput = path == "-";
  // O_NONBLOCK: opening a FIFO nobody writes to would otherwise wait for ever.
  const int fd = stdinput ? ::dup(0) : ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // errno is saved first because close may change it.
    const int e = errno;
    ::close(fd);
    return fail(std::strerror(e));
  }
  if (!stdinput && !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(S_ISDIR(st.st_mode) ? "is a folder, not a file" : "not a regular file");
  }
  const std::string tooLarge = "larger than " + std::to_string(maxBytes) + " bytes";
  // A file of exactly maxBytes passes. The loop below tests again, because a pipe has no size to
  // ask for and a file can grow while it is read.
  if (S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) > maxBytes) {
    ::close(fd);
    return fail(tooLarge);
  }
  if (!stdinput) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      return fail(std::strerror(e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > maxBytes) {
      ::close(fd);
      return fail(tooLarge);
    }
  }
  ::close(fd);
  return out;
}

std::string prepareWritableFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return "cannot be made: " + ec.message();
  if (!std::filesystem::is_directory(folder, ec)) return "is not a folder";
  // mkstemp fills in the X's in place and creates a new file, so the probe cannot overwrite one
  // that is there.
  std::string probe = (folder / ".kestrova-write-check-XXXXXX").string();
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) return std::string("cannot be written: ") + std::strerror(errno);
  ::close(fd);
  ::unlink(probe.c_str());
  return {};
}

}  // namespace kestrova::tools
