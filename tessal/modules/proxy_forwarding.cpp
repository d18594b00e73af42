/*
 * Relays a received request to other agents according to the rows of the proxy and target tables.
 * A request enters through process_request, which works on a copy of the PDU. get_matches picks
 * the active proxy rows that fit its type, context and sender. Reads and sets then go to one
 * target, whose answer is written back into the request, while other types go out to every usable
 * address row under the matching tags and bring nothing back. Both paths share the session created
 * by initialize and look up the table singletons afresh for each request.
 */
#include "tessal/modules/proxy_forwarding.h"

#include "tessal/mib/request.h"
#include "tessal/modules/admin_rows.h"
#include "tessal/modules/proxy_mib.h"
#include "tessal/modules/target_mib.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/log.h"

namespace tessal {

namespace {

using namespace admin_rows;

// A GETNEXT through the proxy for an SNMPv1 manager is repeated at most this
// often to step over Counter64 instances the manager cannot receive.
constexpr int kMaxCounter64Skips = 16;

// The snmpProxyType that serves `type`, or 0 for a type no row serves.
int proxy_type_of(uint8_t type) {
  switch (type) {
    case sNMP_PDU_GET:
    case sNMP_PDU_GETNEXT:
    case sNMP_PDU_GETBULK: return kProxyTypeRead;
    case sNMP_PDU_SET: return kProxyTypeWrite;
    case sNMP_PDU_V1TRAP:
    case sNMP_PDU_TRAP: return kProxyTypeTrap;
    case sNMP_PDU_INFORM: return kProxyTypeInform;
    default: return 0;
  }
}

// Chooses the path in process_request: these four types need one answer to hand back, so they go
// to a single target.
bool is_single_target_type(uint8_t type) {
  return type == sNMP_PDU_GET || type == sNMP_PDU_GETNEXT || type == sNMP_PDU_SET || type == sNMP_PDU_GETBULK;
}

// The message model a parameters row names for a request of `version`.
int mp_model_of(snmp_version version) {
  // Any version other than the two community-based ones counts as SNMPv3.
  switch (version) {
    case version1: return kMPModelV1;
    case version2c: return kMPModelV2c;
    default: return kMPModelV3;
  }
}

// The outgoing copy of a received PDU: it carries nothing of the received
// message's security state, which belongs to the answer only.
Pdux outgoing_copy(const Pdux &received, int securityLevel) {
  // The context name and engine id stay as received. The security level comes from the chosen
  // target's parameters, not from the sender's message.
  Pdux out(received);
  out.set_state_reference(0);
  out.set_maxsize_scopedpdu(0);
  out.set_security_level(securityLevel);
  return out;
}

// RFC 3584 4.2.1: a Counter64 cannot go to an SNMPv1 manager; the GETNEXT
// is repeated from such an instance so the manager gets the next one it
// can take. What is still Counter64 after the bound becomes noSuchName
// when the request list answers.
int skip_counter64(SnmpRequestV3 &session, UTarget &target, Pdux &pdu) {
  // Each round asks again only for the bindings that are still Counter64 and puts the results back
  // in their old places. With Counter64 at positions 0 and 2 of three bindings, the repeat carries
  // two names, and its binding 1 lands in position 2.
  for (int round = 0; round < kMaxCounter64Skips; ++round) {
    if (pdu.get_error_status() != SNMP_ERROR_SUCCESS) return SNMP_CLASS_SUCCESS;
    // The copy keeps the context of the exchange. It holds an answer, though, so its bindings,
    // type and error fields must be set anew before it can go out as a request.
    Pdux again(pdu);
    std::vector<int> positions;
    std::vector<Vb> names;
    for (int i = 0; i < pdu.get_vb_count(); ++i) {
      if (pdu.vb(i).get_syntax() != sNMP_SYNTAX_CNTR64) continue;
      positions.push_back(i);
      Vb name(pdu.vb(i).get_oid());
      names.push_back(name);
    }
    if (positions.empty()) return SNMP_CLASS_SUCCESS;
    (void)again.set_vblist(names.data(), static_cast<int>(names.size()));
    again.set_type(sNMP_PDU_GETNEXT);
    again.set_error_status(0);
    again.set_error_index(0);
    const int status = session.send_request(target, again);
    if (status != SNMP_CLASS_SUCCESS) return status;
    // The error index counts within the shorter repeat and must be mapped back to the manager's
    // list. With positions 0 and 2, index 2 becomes positions[1] + 1 = 3; an index outside the
    // repeat becomes 0.
    if (again.get_error_status() != SNMP_ERROR_SUCCESS) {
      pdu.set_error_status(again.get_error_status());
      const int at = again.get_error_index() - 1;
      pdu.set_error_index(at >= 0 && at < static_cast<int>(positions.size()) ? positions[at] + 1 : 0);
      return SNMP_CLASS_SUCCESS;
    }
    // Bounded by both lists: after a short answer the remaining bindings stay Counter64 and are
    // asked for again in the next round.
    for (std::size_t k = 0; k < positions.size() && static_cast<int>(k) < again.get_vb_count(); ++k)
      pdu.vb(positions[k]) = again.vb(static_cast<int>(k));
  }
  return SNMP_CLASS_SUCCESS;
}

// RFC 3584 4.3.1: noSuchName from an SNMPv1 target answers a GETNEXT or
// GETBULK of an SNMPv2 manager as the end of that agent's MIB view.
void translate_v1_end_of_view(uint8_t requestType, Pdux &pdu) {
  if (pdu.get_error_status() != SNMP_ERROR_NO_SUCH_NAME) return;
  if (requestType != sNMP_PDU_GETNEXT && requestType != sNMP_PDU_GETBULK) return;
  // Error indexes start at 1, so index 2 marks vb(1). Index 0 or one past the list names no
  // binding, and the error then stays as it is.
  const int at = pdu.get_error_index() - 1;
  if (at < 0 || at >= pdu.get_vb_count()) return;
  (void)pdu.vb(at).set_exception_status(sNMP_SYNTAX_ENDOFMIBVIEW);
  // The exception in the binding now carries the outcome; an SNMPv2 manager reads exceptions only
  // in a response without an error status.
  pdu.set_error_status(SNMP_ERROR_SUCCESS);
  pdu.set_error_index(0);
}

}  // namespace

TableProxyForwarder::TableProxyForwarder(const OctetStr &contextEngineId, pdu_type type)
    : ProxyForwarder(contextEngineId, type) {
  initialize();
}

TableProxyForwarder::~TableProxyForwarder() = default;

// The session is created even when a table is missing, since check_references only logs. Calling
// this again replaces the session.
void TableProxyForwarder::initialize() {
  check_references();
  snmp = std::make_unique<SnmpRequestV3>();
}

// Reports a missing table but stops nothing. The request paths test the pointers themselves and
// treat a missing table as no match or no target.
void TableProxyForwarder::check_references() {
  if (!snmpProxyEntry::instance || !snmpTargetParamsEntry::instance || !snmpTargetAddrEntry::instance) {
    LOG_MESSAGE(ERROR_LOG | 0,
                "ProxyForwarder: internal error: need SNMP-PROXY- and SNMP-TARGET-MIB.");
  }
}

int TableProxyForwarder::process_request(Request *req) {
  Pdux copy(*req->get_pdu());
  if (is_single_target_type(copy.get_type())) {
    const int result = process_single(copy, req);
    // Also runs when nothing was sent. The copy is then still unchanged, so the request gets its
    // own bindings and error fields back.
    transform_pdu(copy, *req->get_pdu());
    return result;
  }
  return process_multiple(copy, req);
}

// Returns a list the caller must delete; it is empty, never null, when the proxy table is missing
// or no row fits. The scan runs over cloned rows that are released on return, so each match is
// copied once more.
OidList<MibTableRow> *TableProxyForwarder::get_matches(Request *req) {
  auto *matches = new OidList<MibTableRow>();
  snmpProxyEntry *table = snmpProxyEntry::instance;
  if (!table) return matches;
  const Pdux *pdu = req->get_pdu();
  const int wanted = proxy_type_of(pdu->get_type());
  const std::unique_ptr<List<MibTableRow>> rows(table->get_rows_cloned(rowActive));
  for (ListCursor<MibTableRow> cur(rows.get()); MibTableRow *row = cur.get(); cur.next()) {
    const long type = integer_at(row, proxy_col::kType);
    if (type != wanted) continue;
    LOG_MESSAGE(DEBUG_LOG | 6, "ProxyForwarder: matched proxy (pdu type)(type)", pdu->get_type(), type);
    const OctetStr engine = octets_at(row, proxy_col::kContextEngineID);
    LOG_MESSAGE(DEBUG_LOG | 6, "ProxyForwarder: matching (context engine id)(match)",
                pdu->get_context_engine_id().get_printable_hex(), pdu->get_context_engine_id().len(),
                engine.get_printable_hex(), engine.len());
    // Engine id and context name must each be equal in full; there is no wildcard value for
    // either.
    if (engine != pdu->get_context_engine_id()) continue;
    const OctetStr context = octets_at(row, proxy_col::kContextName);
    LOG_MESSAGE(DEBUG_LOG | 6, "ProxyForwarder: matched (context name)(match)", pdu->get_context_name().get_printable(),
                context.get_printable());
    if (context != pdu->get_context_name()) continue;
    // Checked last, so the warning about an unusable parameters row appears only for proxy rows
    // that fit in every other respect.
    if (!match_target_params(req, octets_at(row, proxy_col::kTargetParamsIn))) continue;
    matches->add(new MibTableRow(*row));
  }
  return matches;
}

// Returns 1 when the sender's message model, security name, security model and security level all
// agree with the active parameters row `paramsIn`, else 0.
int TableProxyForwarder::match_target_params(Request *req, const OctetStr &paramsIn) {
  snmpTargetParamsEntry *params = snmpTargetParamsEntry::instance;
  if (!params) return 0;
  TargetParamsValues values;
  const int found = params->read_active(paramsIn, values);
  if (found != kParamsRowActive) {
    LOG_MESSAGE(WARNING_LOG | 3, "ProxyForwarder: target addr parameter (row) not found.", paramsIn.get_printable(),
                found == kParamsRowMissing ? "missing row" : "no active row found");
    return 0;
  }
  const Pdux *pdu = req->get_pdu();
  const int securityModel = req->get_address()->get_security_model();
  LOG_MESSAGE(DEBUG_LOG | 6,
              "ProxyForwarder: matching (MPModel)(match)(secModel)(match)(secLevel)(match)",
              static_cast<int>(req->get_snmp_version()), values.mpModel, securityModel, values.securityModel,
              pdu->get_security_level(), values.securityLevel);
  if (mp_model_of(req->get_snmp_version()) != values.mpModel) return 0;
  OctetStr securityName;
  req->get_security_name(securityName);
  LOG_MESSAGE(DEBUG_LOG | 6, "ProxyForwarder: matching (secName)(match)", securityName.get_printable(),
              values.securityName.get_printable());
  if (securityName != values.securityName) return 0;
  // A security model of 0 in the row accepts any model.
  if (values.securityModel != 0 && values.securityModel != securityModel) return 0;
  // The level must be equal, not merely sufficient: an authPriv request does not match a row that
  // names authNoPriv.
  return pdu->get_security_level() == values.securityLevel ? 1 : 0;
}

// `pdu` goes in as the request and comes out as the answer. The result is 0 when no proxy row or
// target was found, with `pdu` untouched, and 1 once a send was attempted, even if it failed.
int TableProxyForwarder::process_single(Pdux &pdu, Request *req) {
  const std::unique_ptr<OidList<MibTableRow>> matches(get_matches(req));
  // Only the first match is used; further matching rows have no effect on these types.
  MibTableRow *first = matches->first();
  if (!first) {
    LOG_MESSAGE(INFO_LOG | 3, "ProxyForwarder: no matching proxy entry");
    return 0;
  }
  snmpTargetAddrEntry *addresses = snmpTargetAddrEntry::instance;
  int securityLevel = 0;
  // The proxy row names one address row directly here, whereas process_multiple reads a tag that
  // can select several. get_target also fills in the level needed for the outgoing copy.
  std::unique_ptr<UTarget> target(addresses ? addresses->get_target(octets_at(first, proxy_col::kSingleTargetOut),
                                                                    snmpTargetParamsEntry::instance, securityLevel)
                                            : nullptr);
  if (!target) {
    LOG_MESSAGE(INFO_LOG | 3, "ProxyForwarder: no matching single out address entry");
    return 0;
  }
  // Saved because send_request replaces the contents of `pdu` with the answer, while the later
  // steps depend on what was asked.
  const uint8_t requestType = pdu.get_type();
  pdu = outgoing_copy(pdu, securityLevel);
  // The request keeps the GETBULK fields apart (its PDU's error fields are
  // cleared for the answer).
  if (requestType == sNMP_PDU_GETBULK) {
    pdu.set_non_repeaters(req->get_non_rep());
    pdu.set_max_repetitions(req->get_max_rep());
  }
  LOG_MESSAGE(INFO_LOG | 3,
              "ProxyForwarder: get: contacting agent (address)(secName)(secLevel)(context)(contextEngineID)",
              target->get_address().get_printable(), target->get_security_name().get_printable(), securityLevel,
              pdu.get_context_name().get_printable(), pdu.get_context_engine_id().get_printable_hex());
  int status = snmp->send_request(*target, pdu);
  // This step and the next never both apply: this one needs an SNMPv1 manager, the next a manager
  // of a later version in front of an SNMPv1 target.
  if (status == SNMP_CLASS_SUCCESS && req->get_snmp_version() == version1 && requestType == sNMP_PDU_GETNEXT)
    status = skip_counter64(*snmp, *target, pdu);
  if (status == SNMP_CLASS_SUCCESS && target->get_version() == version1 && req->get_snmp_version() != version1)
    translate_v1_end_of_view(requestType, pdu);
  if (status != SNMP_CLASS_SUCCESS) {
    // A failed exchange, including one during the Counter64 repeats, still gives the manager an
    // answer: genErr with index 0, as no single binding is to blame.
    pdu.set_error_status(SNMP_ERROR_GENERAL_VB_ERR);
    pdu.set_error_index(0);
  }
  LOG_MESSAGE(INFO_LOG | 3, "ProxyForwarder: agent contacted: (oid), (value), (status)",
              pdu.get_vb_count() > 0 ? pdu.vb(0).get_printable_oid() : std::string(),
              pdu.get_vb_count() > 0 ? pdu.vb(0).get_printable_value() : std::string(), status);
  return 1;
}

// Sends one copy per address row found under the tag of each matching proxy row. Duplicates are
// not removed, so a target reached through two matching rows is sent two copies.
int TableProxyForwarder::process_multiple(Pdux &pdu, Request *req) {
  const std::unique_ptr<OidList<MibTableRow>> matches(get_matches(req));
  snmpTargetAddrEntry *addresses = snmpTargetAddrEntry::instance;
  if (!addresses) return 0;
  int result = 0;
  for (OidListCursor<MibTableRow> cur(matches.get()); MibTableRow *match = cur.get(); cur.next()) {
    const OctetStr tag = octets_at(match, proxy_col::kMultipleTargetOut);
    LOG_MESSAGE(DEBUG_LOG | 2, "ProxyForwarder: multiple targets (tag)", tag.get_printable());
    const std::unique_ptr<List<MibTableRow>> rows(addresses->get_rows_cloned_for_tag(tag));
    for (ListCursor<MibTableRow> rc(rows.get()); MibTableRow *row = rc.get(); rc.next()) {
      const OctetStr name = index_name(row->get_index());
      const OctetStr paramsName = octets_at(row, target_addr_col::kParams);
      LOG_MESSAGE(DEBUG_LOG | 2, "ProxyForwarder: searching target address (name)(params)", name.get_printable(),
                  paramsName.get_printable());
      // A row without a parameters name gives no security settings to send with, so it is passed
      // over.
      if (paramsName.len() == 0) continue;
      int securityLevel = 0;
      const std::unique_ptr<UTarget> target(
          addresses->get_target(name, snmpTargetParamsEntry::instance, securityLevel));
      if (!target) continue;
      // Every target needs its own copy: the security level differs from target to target, and the
      // send may overwrite the PDU with an answer.
      Pdux out = outgoing_copy(pdu, securityLevel);
      LOG_MESSAGE(INFO_LOG | 2,
                  "ProxyForwarder: contacting agent (type)(address)(secName)(secLevel)(context)(contextEngineID)",
                  out.get_type(), target->get_address().get_printable(), target->get_security_name().get_printable(),
                  securityLevel, out.get_context_name().get_printable(),
                  out.get_context_engine_id().get_printable_hex());
      const int status = snmp->send_request(*target, out);
      // Records that a send was attempted, whatever its status; one target's failure does not keep
      // the others from being tried.
      result = 1;
      LOG_MESSAGE(INFO_LOG | 3, "ProxyForwarder: agent contacted: (status)", status);
    }
  }
  return result;
}

// Writes only bindings and error fields, so `to` keeps its type, request id and context.
void TableProxyForwarder::transform_pdu(const Pdux &from, Pdux &to) {
  auto &bindings = to.vbs();
  const auto &source = from.vbs();
  // The list grows but never shrinks. A GETBULK with 2 bindings answered by 20 is resized to 20;
  // with a shorter source, the bindings of `to` past its end stay as they were.
  if (bindings.size() < source.size()) bindings.resize(source.size());
  for (std::size_t i = 0; i < source.size(); ++i) bindings[i] = source[i];
  to.set_error_status(from.get_error_status());
  to.set_error_index(from.get_error_index());
}

}  // namespace tessal
