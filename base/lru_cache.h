// A least-recently-used cache that many threads may use at once.
//
// The keys are spread over independent shards, each a least-recently-used list of its own behind
// its own lock, so threads that look up different folders seldom wait for each other. A small
// cache has one shard and is then exactly least-recently-used; a large one drops the least
// recently used entry of the shard that overflows. The capacity may grow while the cache is in
// use (its shards stay as they are), never shrink.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarnwick {

template <typename Value>
class LruCache {
 public:
  explicit LruCache(size_t capacity) : capacity_(capacity) {
    const size_t count = shard_count_for(capacity);
    shards_.reserve(count);
    for (size_t i = 0; i < count; ++i) {
      // The first (capacity % count) shards hold one more, so the sum is the capacity.
      shards_.push_back(std::make_unique<Shard>(capacity / count + (i < capacity % count)));
    }
  }

  // The cached value, made the most recent; nothing when the key is not held.
  std::optional<Value> get(const std::string& key) { return shard(key).get(key); }

  // Stores a value unless the key is already held (then the stored value stays); drops the
  // least recently used entry when the key's shard is full.
  void put(const std::string& key, Value value) { shard(key).put(key, std::move(value)); }

  // The cached value, or compute(), stored, when there is none. compute runs without a lock,
  // so two threads that miss together may both compute; the first stored value stays.
  template <typename Compute>
  Value get_or_compute(const std::string& key, Compute&& compute) {
    Shard& s = shard(key);
    if (auto hit = s.get(key)) return *std::move(hit);
    Value value = compute();
    s.put(key, value);
    return value;
  }

  void clear() {
    for (auto& s : shards_) s->clear();
  }

  size_t size() {
    size_t n = 0;
    for (auto& s : shards_) n += s->size();
    return n;
  }

  size_t capacity() const { return capacity_.load(); }

  // Raises the capacity to at least `capacity`; entries are dropped only beyond it.
  void grow_to(size_t capacity) {
    std::lock_guard lock(grow_mutex_);
    if (capacity <= capacity_.load()) return;
    const size_t count = shards_.size();
    for (size_t i = 0; i < count; ++i)
      shards_[i]->set_capacity(capacity / count + (i < capacity % count));
    capacity_.store(capacity);
  }

 private:
  // One shard per 512 entries, at most 64: small caches stay one strict list.
  static size_t shard_count_for(size_t capacity) {
    size_t count = 1;
    while (count < 64 && capacity / (count * 2) >= 512) count *= 2;
    return count;
  }

  class Shard {
   public:
    explicit Shard(size_t capacity) : capacity_(capacity) {}

    void set_capacity(size_t capacity) {
      std::lock_guard lock(mutex_);
      capacity_ = capacity;
    }

    std::optional<Value> get(const std::string& key) {
      std::lock_guard lock(mutex_);
      auto it = index_.find(key);
      if (it == index_.end()) return std::nullopt;
      order_.splice(order_.begin(), order_, it->second);
      return it->second->second;
    }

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

    void clear() {
      // The entries are destroyed after the lock is given back: a large shard's values take a
      // while to free, and lookups of other threads need not wait for that.
      std::list<Entry> dropped;
      {
        std::lock_guard lock(mutex_);
        index_.clear();
        dropped.swap(order_);
      }
    }

    size_t size() {
      std::lock_guard lock(mutex_);
      return index_.size();
    }

   private:
    using Entry = std::pair<std::string, Value>;
    size_t capacity_;
    std::mutex mutex_;
    std::list<Entry> order_;  // most recent first
    std::unordered_map<std::string_view, typename std::list<Entry>::iterator> index_;
  };

  Shard& shard(const std::string& key) {
    return *shards_[std::hash<std::string_view>{}(key) % shards_.size()];
  }

  std::atomic<size_t> capacity_;
  std::mutex grow_mutex_;
  std::vector<std::unique_ptr<Shard>> shards_;
};

}  // namespace tarnwick
