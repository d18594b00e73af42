#include "device_poller.h"

#include <poll.h>

#include <algorithm>

#include "sim_device.h"

namespace tessal {

DevicePoller::DevicePoller(const std::vector<SimDevice*>& devices, int count) {
  const std::size_t n = std::max<std::size_t>(1, std::min<std::size_t>(static_cast<std::size_t>(std::max(count, 1)),
                                                                        devices.size()));
  shares.resize(n);
  for (std::size_t i = 0; i < devices.size(); ++i) shares[i % n].push_back(devices[i]);
}

DevicePoller::~DevicePoller() { stop(); }

void DevicePoller::start() {
  stopping = false;
  for (const auto& share : shares) threads.emplace_back([this, &share] { serve(share); });
}

void DevicePoller::stop() {
  stopping = true;
  for (std::thread& t : threads) t.join();
  threads.clear();
}

void DevicePoller::serve(const std::vector<SimDevice*>& share) {
  std::vector<pollfd> fds;
  fds.reserve(share.size());
  for (const SimDevice* d : share) fds.push_back(pollfd{d->socket(), POLLIN, 0});
  while (!stopping.load(std::memory_order_relaxed)) {
    int ready = ::poll(fds.data(), fds.size(), kWaitMs);
    for (std::size_t i = 0; ready > 0 && i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      --ready;
      share[i]->serve_one();
    }
  }
}

}  // namespace tessal
