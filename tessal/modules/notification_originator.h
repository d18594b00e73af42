// NotificationOriginator: sends the agent's notifications (traps, informs) to
// every target the notification and target MIBs select, filtered and checked
// against each target's notify view. Cost per notification: one pass over
// targets x notify rows, one message (and one socket) per target reached.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "tessal/agent/notification_sender.h"
#include "tessal/core/list.h"
#include "tessal/core/oidx.h"
#include "tessal/core/pdux.h"
#include "tessal/core/vbx.h"
#include "tessal/mib/mib_table_row.h"
#include "tessal/snmp/address.h"
#include "tessal/snmp/octet_str.h"
#include "tessal/snmp/target.h"

namespace tessal {

// A notification an application describes as an object of its own; the
// library neither derives from it nor calls it.
class NotificationType {
 public:
  virtual ~NotificationType() = default;
  // Hands the notification to `sender` in `context`; the sender's status.
  virtual int notify(NotificationSender& sender, const OctetStr& context) = 0;
};

// Sends a notification to every target the notify, target and filter tables
// select for it, as a trap or an inform, after the notify-view check.
class NotificationOriginator : public NotificationSender {
 public:
  // The working record of one notification while it is generated.
  struct NotificationOriginatorParams {
    Vbx* vbs = nullptr;  // not owned
    int count = 0;
    Oidx id;
    uint32_t timestamp = 0;
    Oidx enterprise;
    OctetStr contextName;
    OctetStr securityName;
    int securityModel = 0;
    int securityLevel = 0;
    int mpModel = 0;
    UTarget* target = nullptr;  // owned by generate, one per target row
  };

  // Turns a security name into the community of an SNMPv1/v2c message
  // (in and out) for the engine and context: 1 on success, else 0. The
  // community MIB (snmpCommunityEntry::get_community) installs one while it
  // exists; without one the security name is sent as it is.
  using CommunityResolver = int (*)(OctetStr& securityName, const OctetStr& engineId, const OctetStr& context);
  static void set_community_resolver(CommunityResolver resolver);
  static CommunityResolver get_community_resolver();

  // Records one sent notification (target, PDU, local engine id), whatever
  // the send's status. The notification log (nlmLogEntry::add_notification)
  // installs one while it exists; without one nothing is recorded.
  using NotificationRecorder = void (*)(const UTarget& target, const Pdux& pdu, const OctetStr& engineId);
  static void set_notification_recorder(NotificationRecorder recorder);
  static NotificationRecorder get_notification_recorder();

  // The community of the default SNMPv1/v2c destinations: the library's
  // default community setting (get_default_community) unless set here.
  static void set_default_trap_community(const OctetStr& community);
  static OctetStr get_default_trap_community();

  NotificationOriginator();
  NotificationOriginator(const NotificationOriginator& other);
  NotificationOriginator& operator=(const NotificationOriginator& other);
  ~NotificationOriginator() override;

  // A timestamp of 0 means now. The result of generate (0: every send that
  // was attempted succeeded, else the status of the last failed one).
  int notify(const OctetStr& context, const Oidx& id, Vbx* vbs, int count, unsigned int timestamp) override;
  // A default destination at `address` (rows "defaultV1Trap", "defaultV2Trap"
  // or "defaultV3Trap" and a target row named after the address): 1 when
  // the target row was created, 0 when it existed or a table is missing.
  virtual int add_v1_trap_destination(const UdpAddress& address);
  virtual int add_v2_trap_destination(const UdpAddress& address);
  virtual int add_v3_trap_destination(const UdpAddress& address);

  void set_local_engine_id(const OctetStr& id);

  // Sends with the current uptime and the given enterprise (SNMPv1), or at
  // `timestamp` without one; the result is dropped.
  void generate(Vbx* vbs, int count, const Oidx& id, const Oidx& enterprise, const OctetStr& context);
  void generate(Vbx* vbs, int count, const Oidx& id, unsigned int timestamp, const OctetStr& context);

  // Notifications that could not be encoded within the message size limit
  // for a target (each is logged); they are never cut short.
  uint64_t get_oversized_count() const { return oversized.load(std::memory_order_relaxed); }

 protected:
  int generate(Vbx* vbs, int count, const Oidx& id, unsigned int timestamp, const Oidx& enterprise,
               const OctetStr& context);
  // 1 when the notification may go to the target row at `target` (the
  // params record's target is then set), else 0.
  int check_access(ListCursor<MibTableRow>& target, NotificationOriginatorParams& params);
  // Sends to the params record's target as a trap (1) or an inform (2).
  int send_notify(ListCursor<MibTableRow>& target, NotificationOriginatorParams& params, int type);
  // The message exchange itself: a fresh session bound to the agent's
  // address on an ephemeral port, a trap or an inform waited for.
  virtual int send(UTarget& target, const Pdux& pdu, bool inform);

 private:
  struct DefaultDestination;
  int add_trap_destination(const DefaultDestination& variant, const UdpAddress& address);
  // The engine id, taken from the SNMPv3 engine on first use; false
  // without an engine.
  bool ensure_engine_id(OctetStr& id);
  // Builds the PDU of the notification for the params record.
  Pdux build_pdu(const NotificationOriginatorParams& params, int type) const;
  void resolve_community(NotificationOriginatorParams& params, const OctetStr& engine_id) const;

  std::unique_ptr<OctetStr> local_engine_id;  // under engine_lock
  mutable std::mutex engine_lock;
  std::atomic<uint64_t> oversized{0};
};

}  // namespace tessal
