#include "platform/foundation/UserDefaults.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Device.hpp"
#include "platform/foundation/PropertyList.hpp"

namespace platform {
namespace {

// The name the standard domain's file had before identifiers were escaped: the identifier when
// it is plain text ([A-Za-z0-9._-]), else "app". Its file is read until the new one exists.
bool plainIdentifier(const std::string& id) {
  if (id.empty()) return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool writeAll(int fd, const std::string& bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// A write cut off between making its temporary file and renaming it (the process killed) leaves
// the temporary behind. The next write removes those old enough that no writer in another
// process can still be working on them.
constexpr time_t kStaleTemporarySeconds = 10 * 60;

void removeStaleTemporaries(const std::filesystem::path& folder, const std::string& fileName) {
  const std::string prefix = "." + fileName + ".";
  const time_t now = ::time(nullptr);
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) continue;  // mkostemp's
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        now - st.st_mtime < kStaleTemporarySeconds)
      continue;
    ::unlink(entry.path().c_str());
  }
}

std::filesystem::path formerStandardDomainPath() {
  std::filesystem::path folder = stateDirectory();
  if (folder.empty()) return {};
  auto id = Bundle::mainBundle()->bundleIdentifier();
  return folder / ((id && plainIdentifier(*id) ? *id : std::string("app")) + ".plist");
}

std::shared_ptr<PersistentDomain> standardDomain() {
  std::filesystem::path path = UserDefaults::standardDomainPath();
  if (path.empty()) return std::make_shared<InMemoryDomain>();
  std::filesystem::path former = formerStandardDomainPath();
  if (former == path) former.clear();
  return std::make_shared<PropertyListFileDomain>(std::move(path), std::move(former));
}

}  // namespace

std::optional<Dictionary> PropertyListFileDomain::load() {
  struct stat st {};
  const bool absent = ::lstat(path_.c_str(), &st) != 0 && errno == ENOENT;
  auto bytes = readFile(absent && !formerPath_.empty() ? formerPath_ : path_, kMaxFileBytes);
  if (!bytes) return std::nullopt;
  auto root = PropertyList::read(*bytes);
  if (!root || !root->isDictionary()) return std::nullopt;
  return std::move(*root->mutableDictionary());
}

bool PropertyListFileDomain::store(const Dictionary& values) {
  auto bytes = PropertyList::write(Value(values), PropertyList::Format::Binary);
  if (!bytes) return false;
  std::filesystem::path folder = path_.parent_path();
  if (folder.empty()) folder = ".";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);

  std::string temporary = (folder / ("." + path_.filename().string() + ".XXXXXX")).string();
  int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, *bytes) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(temporary.c_str(), path_.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  // The rename is durable once the folder's entry is.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  removeStaleTemporaries(folder, path_.filename().string());
  return true;
}

std::optional<Dictionary> InMemoryDomain::load() {
  std::lock_guard lock(storage_->mutex);
  return storage_->values;
}

bool InMemoryDomain::store(const Dictionary& values) {
  std::lock_guard lock(storage_->mutex);
  storage_->values = values;
  return true;
}

UserDefaults& UserDefaults::standardUserDefaults() {
  static auto* standard = [] {
    auto* defaults = new UserDefaults();  // never destroyed
    defaults->standard_ = true;
    return defaults;
  }();
  return *standard;
}

std::filesystem::path UserDefaults::standardDomainPath() {
  std::filesystem::path folder = stateDirectory();
  if (folder.empty()) return {};
  auto id = Bundle::mainBundle()->bundleIdentifier();
  return folder / ((id && !id->empty() ? stateFileName(*id) : std::string("app")) + ".plist");
}

void UserDefaults::setStandardDomainForTesting(std::shared_ptr<PersistentDomain> domain) {
  UserDefaults& standard = standardUserDefaults();
  std::unique_lock lock(standard.mutex_);
  standard.waitForBackgroundWrite(lock);
  standard.domain_ = std::move(domain);
  standard.loaded_ = false;
  standard.stored_ = standard.changes_;
  standard.values_.clear();
}

UserDefaults::UserDefaults(std::shared_ptr<PersistentDomain> domain) : domain_(std::move(domain)) {
  if (!domain_) domain_ = std::make_shared<InMemoryDomain>();
}

UserDefaults::~UserDefaults() {
  std::unique_lock lock(mutex_);
  waitForBackgroundWrite(lock);
}

void UserDefaults::waitForBackgroundWrite(std::unique_lock<std::mutex>& lock) {
  written_.wait(lock, [this] { return !writeScheduled_ && !writing_; });
}

void UserDefaults::loadLocked() {
  if (loaded_) return;
  if (!domain_) domain_ = standardDomain();  // the standard domain, on its first use
  values_ = domain_->load().value_or(Dictionary{});
  loaded_ = true;
}

std::optional<Value> UserDefaults::objectForKey(const std::string& key) {
  std::lock_guard lock(mutex_);
  loadLocked();
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

template <class V>
bool UserDefaults::put(V&& value, const std::string& key) {
  // Kept only what the file can hold, at the depth it will sit in the file (under the root).
  if (!PropertyList::isWritable(value, 1)) return false;
  std::lock_guard lock(mutex_);
  loadLocked();
  auto it = values_.find(key);
  if (it != values_.end() && it->second == value) return true;
  values_.insert_or_assign(it, key, std::forward<V>(value));
  ++changes_;
  return true;
}

bool UserDefaults::setObject(const Value& value, const std::string& key) {
  return put(value, key);
}

bool UserDefaults::setObject(Value&& value, const std::string& key) {
  return put(std::move(value), key);
}

bool UserDefaults::setObject(const Dictionary& dictionary, const std::string& key) {
  {
    std::lock_guard lock(mutex_);
    loadLocked();
    auto it = values_.find(key);
    // What is stored could be stored, so an equal dictionary needs no check either.
    if (it != values_.end() && it->second.dictionary() && *it->second.dictionary() == dictionary)
      return true;
  }
  return put(Value(dictionary), key);
}

// Stores a copy of the values as they are now, unless those changes are stored already. Whoever
// comes second finds the first one's write done, so a write never undoes a later one.
bool UserDefaults::writeLatest() {
  std::lock_guard storing(storing_);
  Dictionary values;
  std::uint64_t changes = 0;
  std::shared_ptr<PersistentDomain> domain;
  {
    std::lock_guard lock(mutex_);
    if (changes_ == stored_) return true;
    values = values_;
    changes = changes_;
    domain = domain_;
  }
  if (!domain->store(values)) return false;
  std::lock_guard lock(mutex_);
  if (domain == domain_ && changes > stored_) stored_ = changes;
  return true;
}

bool UserDefaults::synchronize() {
  return writeLatest();
}

void UserDefaults::synchronizeInBackground() {
  {
    std::lock_guard lock(mutex_);
    if (changes_ == stored_ || writeScheduled_) return;
    writeScheduled_ = true;
  }
  dispatch::asyncGlobalBackground([this] {
    {
      std::lock_guard lock(mutex_);
      writeScheduled_ = false;  // a change from now on needs a write of its own
      writing_ = true;
    }
    try {
      writeLatest();  // a failure leaves the changes unstored, for the next synchronize
    } catch (...) {
    }
    // Told under the lock: a waiting destructor may end this object as soon as it sees it.
    std::lock_guard lock(mutex_);
    writing_ = false;
    written_.notify_all();
  });
}

}  // namespace platform
