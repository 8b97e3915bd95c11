#pragma once
// NSUserDefaults: one domain of property-list values per app, kept between processes.
//
// The standard domain lives in the state folder as "<bundle identifier>.plist" (a binary
// property list whose root dictionary holds the keys; the identifier escaped and capped as
// stateFileName makes it), or "app.plist" when the main bundle has no identifier. It is read once,
// on first use; setObject changes the copy in memory and synchronize writes the whole domain: a new
// file next to the old one (mode 0600), flushed, then renamed over it, and the folder flushed. A
// file that is torn, empty, corrupt or not a dictionary reads as holding no values.
// synchronizeInBackground does the same write off the calling thread, as the platform's preferences
// daemon does, so that the main thread never waits for the disk.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Value.hpp"

namespace platform {

// Where a domain's dictionary is kept between processes.
class PersistentDomain {
 public:
  virtual ~PersistentDomain() = default;
  // What is stored; nullopt when nothing readable is.
  virtual std::optional<Dictionary> load() = 0;
  // Replaces what is stored; false when it could not (what was stored stays as it was).
  virtual bool store(const Dictionary& values) = 0;
};

// A property-list file, replaced atomically.
class PropertyListFileDomain : public PersistentDomain {
 public:
  // Files larger than this read as holding no values.
  static constexpr std::size_t kMaxFileBytes = 16u << 20;

  // formerPath, when given: where the same values were kept under an earlier name; read for as
  // long as nothing exists at path.
  explicit PropertyListFileDomain(std::filesystem::path path, std::filesystem::path formerPath = {})
      : path_(std::move(path)), formerPath_(std::move(formerPath)) {}
  std::optional<Dictionary> load() override;
  bool store(const Dictionary& values) override;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path formerPath_;
};

// The in-memory stand-in: instances made over one Storage see what each other stored.
class InMemoryDomain : public PersistentDomain {
 public:
  struct Storage {
    std::mutex mutex;
    std::optional<Dictionary> values;
  };
  explicit InMemoryDomain(std::shared_ptr<Storage> storage = std::make_shared<Storage>())
      : storage_(std::move(storage)) {}
  std::optional<Dictionary> load() override;
  bool store(const Dictionary& values) override;

 private:
  std::shared_ptr<Storage> storage_;
};

class UserDefaults {
 public:
  // The app's domain in the state folder (in memory only when no state folder is set).
  static UserDefaults& standardUserDefaults();
  // The file the standard domain uses: stateDirectory() / "<bundle identifier>.plist".
  static std::filesystem::path standardDomainPath();
  // Test seam: the standard domain kept by domain from now on (its values read afresh);
  // nullptr goes back to the state folder's file.
  static void setStandardDomainForTesting(std::shared_ptr<PersistentDomain> domain);

  explicit UserDefaults(std::shared_ptr<PersistentDomain> domain);
  ~UserDefaults();  // waits for its background write, if one is under way
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  // A copy of the value stored under key, or nullopt.
  std::optional<Value> objectForKey(const std::string& key);
  // Stores value under key, replacing what was there. Refused (false, nothing changed) when
  // the value is not a property list the domain can keep: it holds a null, a date out of the
  // file's range, or nests deeper than a property-list file allows. A value equal to the one
  // stored changes nothing, so no write follows it.
  bool setObject(const Value& value, const std::string& key);
  bool setObject(Value&& value, const std::string& key);
  // The same for a dictionary, copied only when it differs from the one stored.
  bool setObject(const Dictionary& dictionary, const std::string& key);
  // Writes the domain when it changed since it was last written; true when it is on disk.
  bool synchronize();
  // Starts that write on the global background queue and returns at once. Changes made before
  // the write takes its copy go with it; one background write at a time. The write counts as
  // outstanding work (the host's drain waits for it), and a synchronize() after this returns
  // once the domain is on disk.
  void synchronizeInBackground();

 private:
  UserDefaults() = default;  // the standard domain: its store is chosen on first use
  void loadLocked();
  template <class V>
  bool put(V&& value, const std::string& key);
  bool writeLatest();
  void waitForBackgroundWrite(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;  // everything below but storing_
  std::shared_ptr<PersistentDomain> domain_;
  bool standard_ = false;
  bool loaded_ = false;
  std::uint64_t changes_ = 0;  // setObject calls so far
  std::uint64_t stored_ = 0;   // the changes on disk (or in the domain's store)
  bool writeScheduled_ = false;
  bool writing_ = false;  // a background write is under way
  std::condition_variable written_;
  Dictionary values_;
  std::mutex storing_;  // one store at a time, taken before mutex_
};

}  // namespace platform
