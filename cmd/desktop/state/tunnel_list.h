// The tunnel list as last received from the gateway. It is only ever replaced whole, and the
// state document repeats the same records on every request, so each record's JSON is encoded
// once, when the list is set, and kept beside it.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "state/records.h"

namespace orvane {

class tunnelList {
 public:
  tunnelList() = default;
  tunnelList(std::vector<remoteTunnel> records);  // NOLINT: implicit, the list is set whole
  tunnelList(std::initializer_list<remoteTunnel> records)
      : tunnelList(std::vector<remoteTunnel>(records)) {}

  const std::vector<remoteTunnel>& records() const { return records_; }
  auto begin() const { return records_.begin(); }
  auto end() const { return records_.end(); }
  size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }
  const remoteTunnel& operator[](size_t i) const { return records_[i]; }
  void clear() { *this = tunnelList(); }

  // The record with this ID, nullptr when there is none. The gateway's list may name an ID twice;
  // then the later record is the one that counts, as when the list is merged.
  const remoteTunnel* find(std::string_view id) const;

  // The members of record i's JSON object, without the braces.
  const std::string& membersJSON(size_t i) const { return members_[i]; }

  bool operator==(const tunnelList& o) const { return records_ == o.records_; }

 private:
  std::vector<remoteTunnel> records_;
  std::vector<std::string> members_;
};

}  // namespace orvane
