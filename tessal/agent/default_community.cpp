#include "tessal/agent/default_community.h"

#include <mutex>

#include "tessal/agent/request_list.h"

namespace tessal {

namespace {

struct DefaultCommunity {
  std::mutex mutex;
  OctetStr value{kDefaultCommunity};
};

// Never destroyed: detached background threads may still ask for it while
// the process exits.
DefaultCommunity& setting() {
  static auto* community = new DefaultCommunity();
  return *community;
}

}  // namespace

OctetStr get_default_community() {
  DefaultCommunity& s = setting();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.value;
}

void set_default_community(const OctetStr& community) {
  DefaultCommunity& s = setting();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.value = community;
}

}  // namespace tessal
