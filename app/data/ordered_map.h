#pragma once
// A small insertion-ordered map with text keys. Settings and credential maps
// keep the order their keys were given in (it is the order written to JSON);
// unlike nlohmann::ordered_map it is copy-assignable, so records holding it
// are ordinary values.

#include <algorithm>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw::data {

template <class V>
class OrderedMap {
 public:
  using value_type = std::pair<std::string, V>;
  using Entries = std::vector<value_type>;
  using iterator = typename Entries::iterator;
  using const_iterator = typename Entries::const_iterator;

  OrderedMap() = default;
  OrderedMap(std::initializer_list<value_type> init) {
    for (const auto& [k, v] : init) (*this)[k] = v;
  }

  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  iterator find(std::string_view key) {
    return std::find_if(entries_.begin(), entries_.end(), [&](const value_type& e) { return e.first == key; });
  }
  const_iterator find(std::string_view key) const {
    return std::find_if(entries_.begin(), entries_.end(), [&](const value_type& e) { return e.first == key; });
  }
  size_t count(std::string_view key) const { return find(key) == end() ? 0 : 1; }

  // Inserts at the end when missing; an existing key keeps its place.
  V& operator[](std::string_view key) {
    auto it = find(key);
    if (it != end()) return it->second;
    entries_.emplace_back(std::string(key), V{});
    return entries_.back().second;
  }
  const V& at(std::string_view key) const {
    auto it = find(key);
    if (it == end()) throw std::out_of_range("no such key: " + std::string(key));
    return it->second;
  }
  // Inserts when missing; returns whether it did.
  bool emplace(std::string key, V value) {
    if (find(key) != end()) return false;
    entries_.emplace_back(std::move(key), std::move(value));
    return true;
  }
  size_t erase(std::string_view key) {
    auto it = find(key);
    if (it == end()) return 0;
    entries_.erase(it);
    return 1;
  }

  bool operator==(const OrderedMap&) const = default;

 private:
  Entries entries_;
};

}  // namespace tw::data
