// The tunnel list as last received from the gateway. It is only ever replaced whole, and the
// state document repeats the same records on every request, so each record's JSON is encoded
// once, when the list is set, and kept beside it.
#pragma once

#include <initializer_list>
#include <optional>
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

  // The positions of the records in ascending order of ID (records with the same ID in list order).
  const std::vector<size_t>& byID() const { return byID_; }

  // The members of record i's JSON object, without the braces.
  const std::string& membersJSON(size_t i) const { return members_[i]; }

  // Record i's whole object as the state document last wrote it, with the local state it was
  // written with: the document reuses the text while that state stays the same. Read and written
  // under the same lock as the list, and gone with it when the list is replaced.
  struct writtenObject {
    tunnelLocalState local;
    std::string text;
  };
  std::optional<writtenObject>& written(size_t i) const { return written_[i]; }

  bool operator==(const tunnelList& o) const { return records_ == o.records_; }

 private:
  std::vector<remoteTunnel> records_;
  std::vector<std::string> members_;
  std::vector<size_t> byID_;
  mutable std::vector<std::optional<writtenObject>> written_;
};

}  // namespace orvane
