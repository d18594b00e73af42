// SnmpRequest: the agent acting as a manager. Synchronous GET, GETNEXT, GETBULK, SET,
// whole-table retrieval, traps and informs; each call opens a UDP session of its own.
#pragma once

#include <chrono>
#include <vector>

#include "tessal/core/oidx.h"
#include "tessal/core/vbx.h"
#include "tessal/snmp/address.h"
#include "tessal/snmp/octet_str.h"
#include "tessal/snmp/target.h"

namespace tessal {

class Snmpx;

// The work order of one background inform: copies of the caller's target,
// bindings and notification OID, owned by the thread that sends it.
struct InformInfo {
  InformInfo(const CTarget& target, const Vbx* vbs, int count, const Oidx& oid);

  CTarget target;
  std::vector<Vbx> vbs;
  int count;
  Oidx oid;
};

// Every operation is static and opens its own session, bound to the agent's
// listening address with an ephemeral port, for one exchange, so any number
// of threads may call them at once and outgoing traffic never mixes with the
// agent's own session. They block until the answer or the last timeout,
// except inform(), which hands its work to a detached thread. Results are
// session status codes (SNMP_CLASS_*); a response that carries an error
// status is still SNMP_CLASS_SUCCESS, the error status shows in the
// statistics and, where given, in `errorIndex` and `errorStatus`.
//
// Every output array comes with its capacity: no call writes beyond it.
class SnmpRequest {
 public:
  // Per-attempt timeouts of process() in hundredths of a second (GETBULK
  // goes out as SNMPv2c, everything else as SNMPv1), and the resends.
  static constexpr unsigned long kRequestTimeout = 900;
  static constexpr unsigned long kBulkTimeout = 1800;
  static constexpr int kRequestRetries = 1;

  SnmpRequest() = default;
  SnmpRequest(const SnmpRequest&) = default;
  // There is nothing to copy.
  SnmpRequest& operator=(const SnmpRequest&) { return *this; }
  virtual ~SnmpRequest() = default;

  // GET, GETNEXT and SET of `count` bindings, answered in place: the
  // response's bindings overwrite `vbs`. Without `community`, the library's
  // default community (get_default_community()). Each counts its snmpOut*
  // request counter before sending. A response with more than `count`
  // bindings fills the array and gives SNMP_CLASS_RESOURCE_UNAVAIL; an
  // error-free one with fewer is no answer to the request: SNMP_CLASS_ERROR.
  [[nodiscard]] static int get(const UdpAddress& address, Vbx* vbs, int count, int& errorIndex);
  [[nodiscard]] static int get(const UdpAddress& address, Vbx* vbs, int count, int& errorIndex,
                               const OctetStr& community);
  [[nodiscard]] static int next(const UdpAddress& address, Vbx* vbs, int count, int& errorIndex);
  [[nodiscard]] static int next(const UdpAddress& address, Vbx* vbs, int count, int& errorIndex,
                                const OctetStr& community);
  [[nodiscard]] static int set(const UdpAddress& address, Vbx* vbs, int count, int& errorIndex);
  [[nodiscard]] static int set(const UdpAddress& address, Vbx* vbs, int count, int& errorIndex,
                               const OctetStr& community);

  // GETBULK of `count` bindings (counted as snmpOutGetNexts). The response's
  // bindings go to `out`, which has room for `outCapacity`; `count` becomes
  // the number written. A response with more bindings than that fills `out`
  // and gives SNMP_CLASS_RESOURCE_UNAVAIL.
  [[nodiscard]] static int getbulk(const UdpAddress& address, const Vbx* vbs, int& count, Vbx* out,
                                   int outCapacity, int& errorIndex, int nonRepeaters,
                                   int maxRepetitions);
  [[nodiscard]] static int getbulk(const UdpAddress& address, const Vbx* vbs, int& count, Vbx* out,
                                   int outCapacity, int& errorIndex, const OctetStr& community,
                                   int nonRepeaters, int maxRepetitions);

  // The common request: `type` is GET, GETNEXT, SET or GETBULK (any other
  // type: SNMP_CLASS_INVALID_PDU, nothing sent or counted); an invalid
  // address gives SNMP_CLASS_INVALID_ADDRESS. Counts snmpOutPkts, and for a
  // response snmpInPkts and the counter of its error status. The response's
  // bindings go to `out` (room for `outCapacity`; it may be `vbs` itself) and
  // `count` becomes their number; too many fill `out` and give
  // SNMP_CLASS_RESOURCE_UNAVAIL. Without a response `count` becomes 0 and
  // `out` is left alone. `errorStatus`, when given, gets the response's
  // error status.
  [[nodiscard]] static int process(int type, const UdpAddress& address, const Vbx* vbs, int& count,
                                   Vbx* out, int outCapacity, int& errorIndex,
                                   const OctetStr& community, int nonRepeaters,
                                   int maxRepetitions, int* errorStatus = nullptr);

  // Reads whole columns with repeated GETBULK requests (max-repetitions
  // `maxRepetitions`, one snmpOutGetNexts each), starting at the column OIDs
  // in `columns`. Appends to `out` every binding inside its column's subtree
  // in the order received (row by row for a table whose columns have the
  // same rows); a column ends at its first binding outside its subtree or
  // with endOfMibView (not copied), the others go on. `outCount` gets the
  // number written. Results: SNMP_CLASS_SUCCESS when every column was read
  // to its end; SNMP_CLASS_RESOURCE_UNAVAIL when `out` filled up first;
  // SNMP_CLASS_ERR_STATUS_SET when a response carried an error status;
  // SNMP_CLASS_ERROR when the peer answered a column with an OID not after
  // the one asked for; SNMP_CLASS_INVALID_PDU for no columns or
  // `maxRepetitions` below 1; otherwise the failed request's status.
  [[nodiscard]] static int gettable(const UdpAddress& address, const Vbx* columns, int columnCount,
                                    Vbx* out, int outCapacity, int& outCount,
                                    const OctetStr& community, int maxRepetitions);

  // process_trap() without inform.
  static int trap(SnmpTarget& target, const Vbx* vbs, int count, const Oidx& id,
                  const Oidx& enterprise);
  // Sends one trap or, when `inform` is non-zero, one inform and waits for
  // its acknowledgement (the target's timeout and retries). The notification
  // carries sysUpTime::get(), `id` and `enterprise`. On success counts
  // snmpOutPkts and snmpOutTraps.
  static int process_trap(SnmpTarget& target, const Vbx* vbs, int count, const Oidx& id,
                          const Oidx& enterprise, int inform);
  // Counts snmpOutTraps and sends an inform from a new detached thread with
  // the default stack size (what _beginthread gives), returning at once;
  // the thread owns copies of the arguments and logs its result.
  static void inform(CTarget& target, const Vbx* vbs, int count, const Oidx& id);

  // Background informs whose thread has not finished yet.
  static int informs_in_flight();
  // Waits until no background inform is in flight, at most `timeout`;
  // whether none is.
  static bool wait_for_informs(std::chrono::milliseconds timeout);

 protected:
  // A session for one exchange, bound to the agent's listening address
  // (port 0) when Mib::instance has a request list with a session, else to
  // port 0 of all interfaces (logged). `status` is 0 when the port opened.
  // Never null; the caller deletes it, also when `status` is not 0.
  static Snmpx* get_new_snmp(int& status);
};

}  // namespace tessal
