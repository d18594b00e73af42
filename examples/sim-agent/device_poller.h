// DevicePoller: a few threads that serve many simulated devices. Each
// thread waits on the sockets of its share of the devices at once and
// answers every request on itself, so that the number of threads does not
// grow with the number of devices.
#pragma once

#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace tessal {

class SimDevice;

class DevicePoller {
 public:
  // Device i is served by thread i % threads (at most one thread per
  // device): all requests of one device are answered one after the other.
  DevicePoller(const std::vector<SimDevice*>& devices, int threads);
  // Stops and joins the threads.
  ~DevicePoller();
  DevicePoller(const DevicePoller&) = delete;
  DevicePoller& operator=(const DevicePoller&) = delete;

  void start();
  // Lets the threads end within one wait (kWaitMs) and joins them.
  void stop();

  static constexpr int kWaitMs = 200;
  static constexpr std::size_t kMaxEventsPerWait = 64;

 private:
  void serve(const std::vector<SimDevice*>& share);

  std::vector<std::vector<SimDevice*>> shares;
  std::vector<std::thread> threads;
  std::atomic<bool> stopping{false};
};

}  // namespace tessal
