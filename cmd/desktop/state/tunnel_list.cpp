/*
 * Prepares a list's derived data once, with members_ and written_ indexed by position in records_,
 * and finds records by exact ID.
 */
#include "state/tunnel_list.h"

#include <algorithm>
#include <numeric>

namespace orvane {

tunnelList::tunnelList(std::vector<remoteTunnel> records) : records_(std::move(records)) {
  members_.reserve(records_.size());
  for (const remoteTunnel& t : records_) {
    std::string object = json::encode(t);
    // Drops the outer braces: {"a":1} becomes "a":1.
    members_.push_back(object.substr(1, object.size() - 2));
  }
  written_.resize(records_.size());
  byID_.resize(records_.size());
  std::iota(byID_.begin(), byID_.end(), size_t{0});
  std::stable_sort(byID_.begin(), byID_.end(),
                   [&](size_t x, size_t y) { return records_[x].ID < records_[y].ID; });
}

const remoteTunnel* tunnelList::find(std::string_view id) const {
  // Searching from the end meets the later of two equal IDs first.
  for (auto it = records_.rbegin(); it != records_.rend(); ++it) {
    if (it->ID == id) return &*it;
  }
  return nullptr;
}

}  // namespace orvane
