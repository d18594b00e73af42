// Entries that wait for a peer process (MibEntry::waits_for_peer): the
// dispatcher calls them with the registry lock released, keeps them alive
// with pins meanwhile, and hands reads that reach them from a receiving
// thread to the pool.
#include "tessal/agent/mib.h"
#include "tessal/mib/request.h"
#include "tessal/snmp/constants.h"

namespace tessal {

namespace {

// The read a receiving thread runs itself (serve_request), and whether it
// was handed to the pool on the way.
struct ReceivingThreadRead {
  const Request* req = nullptr;
  bool handed_off = false;
};
thread_local ReceivingThreadRead receiving_thread_read;

}  // namespace

void Mib::EntryPin::hold(Mib& mib, MibEntry* e) {
  if (e == entry_) return;
  release();
  if (!e || !e->waits_for_peer()) return;
  mib.pin(e);
  mib_ = &mib;
  entry_ = e;
}

void Mib::EntryPin::release() {
  if (entry_) mib_->unpin(entry_);
  entry_ = nullptr;
  mib_ = nullptr;
}

void Mib::pin(MibEntry* e) {
  const std::lock_guard<std::mutex> guard(pin_lock);
  ++pins[e];
}

void Mib::unpin(MibEntry* e) {
  {
    const std::lock_guard<std::mutex> guard(pin_lock);
    const auto it = pins.find(e);
    if (it == pins.end() || --it->second > 0) return;
    pins.erase(it);
    if (retired.erase(e) == 0) return;
  }
  // The last request that used the removed entry is done with it.
  delete e;
}

void Mib::retire(MibEntry* e) {
  {
    const std::lock_guard<std::mutex> guard(pin_lock);
    if (pins.count(e) != 0) {
      retired.insert(e);
      return;
    }
  }
  delete e;
}

Oidx Mib::successor_in(MibEntry* e, const Oidx& o, Request* req) {
  if (!e->waits_for_peer()) return e->find_succ(o, req);
  Oidx succ;
  without_registry_lock([&] { succ = e->find_succ(o, req); });
  return succ;
}

bool Mib::hand_off_to_pool(Request* req, bool whole_request) {
  ReceivingThreadRead& read = receiving_thread_read;
  if (read.req != req || !thread_pool) return false;
  if (req->get_type() == sNMP_PDU_GETBULK && !whole_request) return false;
  read.handed_off = true;
  return true;
}

bool Mib::handed_off(const Request* req) {
  const ReceivingThreadRead& read = receiving_thread_read;
  return read.req == req && read.handed_off;
}

void Mib::process_on_receiving_thread(Request* req) {
  receiving_thread_read = ReceivingThreadRead{req, false};
  do_process_request(req);
  receiving_thread_read = ReceivingThreadRead();
}

}  // namespace tessal
