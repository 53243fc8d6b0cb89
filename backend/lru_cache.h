// A least-recently-used cache that many threads may use at once.
#pragma once

#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace tarnwick {

template <typename Value>
class LruCache {
 public:
  explicit LruCache(size_t capacity) : capacity_(capacity) {}

  // The cached value, made the most recent; nothing when the key is not held.
  std::optional<Value> get(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    order_.splice(order_.begin(), order_, it->second);
    return it->second->second;
  }

  // Stores a value unless the key is already held (then the stored value stays); drops the
  // least recently used entry when the cache is full.
  void put(const std::string& key, Value value) {
    std::lock_guard lock(mutex_);
    if (index_.count(key)) return;
    order_.emplace_front(key, std::move(value));
    index_.emplace(order_.front().first, order_.begin());
    if (index_.size() > capacity_) {
      index_.erase(order_.back().first);
      order_.pop_back();
    }
  }

  // The cached value, or compute(), stored, when there is none. compute runs without the lock,
  // so two threads that miss together may both compute; the first stored value stays.
  template <typename Compute>
  Value get_or_compute(const std::string& key, Compute&& compute) {
    if (auto hit = get(key)) return *std::move(hit);
    Value value = compute();
    put(key, value);
    return value;
  }

  void clear() {
    std::lock_guard lock(mutex_);
    index_.clear();
    order_.clear();
  }

  size_t size() {
    std::lock_guard lock(mutex_);
    return index_.size();
  }

 private:
  using Entry = std::pair<std::string, Value>;
  const size_t capacity_;
  std::mutex mutex_;
  std::list<Entry> order_;  // most recent first
  std::unordered_map<std::string_view, typename std::list<Entry>::iterator> index_;
};

}  // namespace tarnwick
