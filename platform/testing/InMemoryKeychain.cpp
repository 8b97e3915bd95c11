/*
 * Keeps items in a vector in the order they were added and searches it linearly. One mutex covers
 * each operation as a whole, so other threads see an update entirely or not at all. No two items
 * share service, account and access group, since both add and update refuse a change that would
 * break this.
 */
#include "platform/testing/InMemoryKeychain.hpp"

#include <mutex>
#include <vector>

namespace platform {
namespace {

bool samePrimaryKey(const KeychainItem& a, const KeychainItem& b) {
  return a.service == b.service && a.account == b.account && a.accessGroup == b.accessGroup;
}

class InMemoryKeychain final : public KeychainBackend {
 public:
  OSStatus add(const KeychainItem& item) override {
    std::lock_guard lock(mutex_);
    for (const auto& existing : items_)
      if (samePrimaryKey(existing, item)) return errSecDuplicateItem;
    items_.push_back(item);
    return errSecSuccess;
  }

  OSStatus copyFirstMatching(const KeychainQuery& query, KeychainItem* item) override {
    std::lock_guard lock(mutex_);
    // The oldest match wins; *item is left untouched when there is none.
    for (const auto& existing : items_)
      if (matches(query, existing)) {
        *item = existing;
        return errSecSuccess;
      }
    return errSecItemNotFound;
  }

  OSStatus update(const KeychainQuery& query, const KeychainChanges& changes) override {
    std::lock_guard lock(mutex_);
    // Working on a copy leaves items_ as it was when the update is refused.
    std::vector<KeychainItem> next = items_;
    bool any = false;
    for (auto& item : next) {
      if (!matches(query, item)) continue;
      any = true;
      if (changes.service) item.service = *changes.service;
      if (changes.account) item.account = *changes.account;
      if (changes.generic) item.generic = *changes.generic;
      if (changes.accessible) item.accessible = *changes.accessible;
      if (changes.value) item.value = *changes.value;
    }
    if (!any) return errSecItemNotFound;
    // One update can make several items collide: giving two accounts of one service and group the
    // same name does, so every pair is compared.
    for (std::size_t i = 0; i < next.size(); ++i)
      for (std::size_t j = i + 1; j < next.size(); ++j)
        if (samePrimaryKey(next[i], next[j])) return errSecDuplicateItem;
    items_ = std::move(next);
    return errSecSuccess;
  }

 private:
  std::mutex mutex_;
  std::vector<KeychainItem> items_;
};

}  // namespace

std::shared_ptr<KeychainBackend> makeInMemoryKeychain() {
  return std::make_shared<InMemoryKeychain>();
}

}  // namespace platform
