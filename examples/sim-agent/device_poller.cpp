/*
 * Deals the devices out to shares that stay fixed after construction, so each thread can run its
 * epoll loop over its own share without a lock until the shared flag ends it.
 */
#include "device_poller.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "sim_device.h"

namespace tessal {

DevicePoller::DevicePoller(const std::vector<SimDevice*>& devices, int count) {
  // A count below 1 becomes 1, and more threads than devices are cut down: 4 threads for 10
  // devices get 3, 3, 2 and 2.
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
  // Emptied so that the destructor's call after an explicit stop joins nothing twice.
  threads.clear();
}

void DevicePoller::serve(const std::vector<SimDevice*>& share) {
  // epoll: a wake-up costs the ready devices, not every device of the share.
  const int poller = ::epoll_create1(EPOLL_CLOEXEC);
  if (poller < 0) {
    std::perror("tessal-sim-agent: epoll_create1");
    return;
  }
  for (SimDevice* d : share) {
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.ptr = d;
    if (::epoll_ctl(poller, EPOLL_CTL_ADD, d->socket(), &e) != 0) std::perror("tessal-sim-agent: epoll_ctl");
  }
  std::vector<epoll_event> ready(std::min<std::size_t>(share.size(), kMaxEventsPerWait));
  while (!stopping.load(std::memory_order_relaxed)) {
    const int n = ::epoll_wait(poller, ready.data(), static_cast<int>(ready.size()), kWaitMs);
    // Level-triggered: a socket with datagrams left is reported again by the next wait. A wait
    // that fails returns -1 and serves nothing.
    for (int i = 0; i < n; ++i) static_cast<SimDevice*>(ready[static_cast<std::size_t>(i)].data.ptr)->serve_one();
  }
  ::close(poller);
}

}  // namespace tessal
