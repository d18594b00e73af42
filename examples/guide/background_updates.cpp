// Threads and logging: an application thread updates a counter under the
// counter's monitor while worker threads answer requests, and a leaf
// computes its value when a GET asks. Log lines go to stderr. Usage:
// background_updates [PORT [LOG_LEVEL]]: without LOG_LEVEL errors, warnings
// and the start and stop events; LOG_LEVEL 0..15 sets every class's filter.
#include <tessal/tessal.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace tessal;

namespace {
volatile std::sig_atomic_t stop_requested = 0;
void request_stop(int) { stop_requested = 1; }

// Seconds since this process started, read at the moment of each GET. The
// dispatcher calls get_request with the leaf's monitor held.
class SecondsRunning : public MibLeaf {
 public:
  SecondsRunning() : MibLeaf("1.3.6.1.4.1.32473.20.5.1.0", READONLY, new Gauge32(0)) {}
  void get_request(Request* req, int index) override {
    const auto running = std::chrono::steady_clock::now() - started_;
    set_value(Gauge32(static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(running).count())));
    MibLeaf::get_request(req, index);
  }
  MibEntry* clone() override { return new SecondsRunning(*this); }

 private:
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

// Counts samples every 100 ms until asked to stop. The counter belongs to
// the Mib; this thread changes it only under its monitor, as the workers
// read it under the same monitor.
void sample_loop(std::stop_token stop, MibLeaf* samples) {
  uint32_t count = 0;
  while (!stop.stop_requested()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    samples->start_synch();
    samples->set_value(Counter32(++count));
    samples->end_synch();
    LOG_MESSAGE(DEBUG_LOG | 5, "background_updates: sample taken (count)", count);
  }
}
}  // namespace

int main(int argc, char** argv) {
  const int port = argc > 1 ? std::atoi(argv[1]) : 16161;
  AgentLog* log = DefaultLog::log();  // every class starts switched off
  if (argc > 2) {
    log->set_all_filters(std::atoi(argv[2]));
  } else {
    log->set_filter(ERROR_LOG, 15);
    log->set_filter(WARNING_LOG, 15);
    log->set_filter(EVENT_LOG, 1);
  }
  int status = 0;
  Snmpx session(status, UdpAddress(IpAddress("127.0.0.1"), static_cast<uint16_t>(port)));
  if (status != SNMP_CLASS_SUCCESS) {
    LOG_MESSAGE(ERROR_LOG | 1, "background_updates: cannot listen (status)", status);
    return 1;
  }
  v3MP engine(v3MP::make_engine_id("background-updates"), 1, status);

  Mib mib;
  mib.set_persistent_objects_path(nullptr);
  RequestList requests;
  requests.set_snmp(&session);
  requests.set_v3mp(&engine);
  Vacm vacm(mib);
  requests.set_vacm(&vacm);
  mib.set_request_list(&requests);

  mib.add(new SecondsRunning());
  auto* samples = new MibLeaf("1.3.6.1.4.1.32473.20.5.2.0", READONLY, new Counter32(0));
  mib.add(samples);
  vacm.addNewView("all", "1.3.6.1", "", 1, storageType_volatile);
  vacm.addNewGroup(SNMP_SECURITY_MODEL_V2, "public", "readers", storageType_volatile);
  vacm.addNewAccessEntry("readers", "", SNMP_SECURITY_MODEL_V2, SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV,
                         vacmContextMatch_exact, "all", "", "", storageType_volatile);

  mib.set_thread_pool(new ThreadPool(4));  // four workers answer requests
  mib.init();
  std::jthread sampler(sample_loop, samples);
  std::signal(SIGINT, request_stop);
  std::signal(SIGTERM, request_stop);
  LOG_MESSAGE(EVENT_LOG | 1, "background_updates: started (port)", session.get_listen_address().get_port());
  std::printf("background_updates listening on 127.0.0.1:%u\n", session.get_listen_address().get_port());
  std::fflush(stdout);
  while (!stop_requested) {
    if (Request* req = requests.receive(1)) mib.process_request(req);
  }
  // The thread uses a leaf the Mib owns: it ends before the Mib does.
  sampler.request_stop();
  sampler.join();
  mib.final_save();
  LOG_MESSAGE(EVENT_LOG | 1, "background_updates: stopped");
}
