// One pass along a sorted list of keys beside a std::map keyed by text, instead of a search in
// the map for each key: the state document looks up every tunnel of the list in the token cache,
// the start-up list and the run table on every request.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

namespace orvane {

// The key of an entry: a map's entry by its key, a sorted list of texts by the text.
inline std::string_view sortedKey(std::string_view text) { return text; }
template <class K, class V>
std::string_view sortedKey(const std::pair<K, V>& entry) {
  return entry.first;
}

// Calls found(k, it) for each keys[k] (ascending; repeats allowed) with the entry of `sorted` (a
// std::map keyed by text, or a sorted vector of texts) for it, or sorted.end() when it has none.
template <class Sorted, class Found>
void walkSorted(const std::vector<std::string_view>& keys, Sorted& sorted, Found found) {
  auto it = sorted.begin();
  for (size_t k = 0; k < keys.size(); ++k) {
    while (it != sorted.end() && sortedKey(*it) < keys[k]) ++it;
    found(k, it != sorted.end() && sortedKey(*it) == keys[k] ? it : sorted.end());
  }
}

}  // namespace orvane
