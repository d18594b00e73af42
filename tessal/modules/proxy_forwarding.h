// The proxy forwarder driven by the proxy and target MIB tables: it picks the
// proxy rows that match a request, forwards reads and writes to one target
// and notifications to every target of a tag, and copies the answer back.
#pragma once

#include <memory>

#include "tessal/agent/proxy_forwarder.h"
#include "tessal/core/list.h"
#include "tessal/core/oid_list.h"
#include "tessal/core/pdux.h"
#include "tessal/mib/mib_table_row.h"
#include "tessal/modules/snmp_request_v3.h"

namespace tessal {

// A forwarder for one context engine id and PDU class. It waits for the
// other agent on the worker thread that processes the request; its session
// serves several such threads at once, so as many proxied requests are in
// flight as the agent has workers.
class TableProxyForwarder : public ProxyForwarder {
 public:
  TableProxyForwarder(const OctetStr &contextEngineId, pdu_type type);
  ~TableProxyForwarder() override;

  int process_request(Request *req) override;

 protected:
  // Logs an error when the proxy or target tables are missing.
  void check_references();
  // Copies of the active proxy rows that match the request, in index
  // order; never null, the caller owns the list and the copies.
  virtual OidList<MibTableRow> *get_matches(Request *req);
  // 1 when the active parameters row `paramsIn` describes how `req` came in
  // (message model, security model, name and level), else 0.
  virtual int match_target_params(Request *req, const OctetStr &paramsIn);
  // Exchanges `pdu` with the single target of the first match: 1 when it
  // was forwarded (`pdu` holds the answer, genErr when the exchange
  // failed), 0 when no row or target applies.
  virtual int process_single(Pdux &pdu, Request *req);
  // Sends `pdu` to every target of the matches' tags: 1 when at least one
  // was sent, else 0.
  virtual int process_multiple(Pdux &pdu, Request *req);
  // Bindings (appended where `to` has fewer), error status and error index
  // of `from` into `to`; nothing else of `to` changes, so the answer keeps
  // the request's id, context and security state.
  virtual void transform_pdu(const Pdux &from, Pdux &to);

 private:
  void initialize();
  std::unique_ptr<SnmpRequestV3> snmp;
};

}  // namespace tessal
