/*
 * Shares a growable list between threads and holds an object without owning it. Each list call
 * locks by itself and hands elements out as copies, so no reference into the storage outlives the
 * lock. Two calls in a row are not one step: an index found by one may be stale at the next unless
 * the caller holds the list's lock around both. The weak box has no lock.
 */
#pragma once

// Two small containers: a list whose every operation holds one recursive
// lock (which a caller may also hold across several operations), and a box
// holding one object weakly.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kravik {

template <class T>
class KRVSafeMutableArray {
 public:
  // The largest size_t, so it is past the end of the list: passed on unchecked, it reads as
  // nothing and removes nothing, but insertObject would append.
  static constexpr size_t kNotFound = static_cast<size_t>(-1);

  KRVSafeMutableArray() = default;
  explicit KRVSafeMutableArray(size_t capacity) { items_.reserve(capacity); }

  size_t count() const {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    return items_.size();
  }
  std::optional<T> objectAtIndex(size_t index) const {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    if (index >= items_.size()) return std::nullopt;
    return items_[index];
  }
  std::optional<T> firstObject() const { return objectAtIndex(0); }
  std::optional<T> lastObject() const {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    if (items_.empty()) return std::nullopt;
    return items_.back();
  }
  void addObject(T object) {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    items_.push_back(std::move(object));
  }
  // An index past the end appends: 9 in a list of 3 inserts at 3.
  void insertObject(T object, size_t index) {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(std::min(index, items_.size())), std::move(object));
  }
  void removeObjectAtIndex(size_t index) {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    if (index < items_.size()) items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
  }
  void removeFirstObject() { removeObjectAtIndex(0); }
  void removeLastObject() {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    if (!items_.empty()) items_.pop_back();
  }
  void replaceObjectAtIndex(size_t index, T object) {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    if (index < items_.size()) items_[index] = std::move(object);
  }
  void removeAllObjects() {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    items_.clear();
  }
  // Removes [location, location + length) clipped to the list.
  void removeObjectsInRange(size_t location, size_t length) {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    if (length == 0 || location >= items_.size()) return;
    // Compares with the room left because location + length could wrap: with 5 elements, location
    // 3 and the largest length, end is 5, where the sum would be 2.
    size_t end = length > items_.size() - location ? items_.size() : location + length;
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(location), items_.begin() + static_cast<std::ptrdiff_t>(end));
  }
  size_t indexOfObject(const T& object) const {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    for (size_t i = 0; i < items_.size(); ++i) {
      if (items_[i] == object) return i;
    }
    return kNotFound;
  }
  // A copy of the elements, taken under the lock.
  std::vector<T> snapshot() const {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    return items_;
  }
  // Must be paired with unlock() on the same thread; the recursive mutex lets that thread still
  // call the other methods meanwhile.
  void lock() const { mutex_.lock(); }
  void unlock() const { mutex_.unlock(); }

 private:
  mutable std::recursive_mutex mutex_;
  std::vector<T> items_;
};

template <class T>
class KRVWeakValue {
 public:
  static KRVWeakValue valueWithWeakObject(const std::shared_ptr<T>& object) {
    KRVWeakValue box;
    box.object_ = object;
    return box;
  }
  // Null once the last owner is gone; otherwise the result keeps the object alive while the caller
  // holds it.
  std::shared_ptr<T> weakObject() const { return object_.lock(); }
  void setWeakObject(const std::shared_ptr<T>& object) { object_ = object; }

 private:
  std::weak_ptr<T> object_;
};

}  // namespace kravik
