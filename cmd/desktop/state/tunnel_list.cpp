#include "state/tunnel_list.h"

namespace orvane {

tunnelList::tunnelList(std::vector<remoteTunnel> records) : records_(std::move(records)) {
  members_.reserve(records_.size());
  for (const remoteTunnel& t : records_) {
    std::string object = json::encode(t);
    members_.push_back(object.substr(1, object.size() - 2));
  }
}

}  // namespace orvane
