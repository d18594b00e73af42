// Request processing entry points of the Mib. The dispatcher itself (pool
// hand-off, access control, GET/GETNEXT/GETBULK/SET, answering through the
// request list, the proxy path) comes with the request list; until then
// these refuse every request visibly and never leak one.
#include "tessal/agent/mib.h"
#include "tessal/mib/request.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/log.h"

namespace tessal {

namespace {

void refuse(Request* req) {
  LOG_MESSAGE(ERROR_LOG | 1, "Mib: request processing not available, request dropped (pduType)",
              req ? static_cast<int>(req->get_type()) : 0);
}

}  // namespace

void Mib::process_request(Request* req) {
  refuse(req);
  delete_request(req);
}

void Mib::do_process_request(Request* req) {
  refuse(req);
  delete_request(req);
}

int Mib::process_request(Request* req, int) {
  refuse(req);
  return 0;
}

void Mib::process_set_request(Request* req) { refuse(req); }

int Mib::process_prepare_set_request(Request* req) {
  refuse(req);
  return SNMP_ERROR_GENERAL_VB_ERR;
}

int Mib::process_commit_set_request(Request* req) {
  refuse(req);
  return SNMP_ERROR_COMITFAIL;
}

int Mib::process_undo_set_request(Request* req) {
  refuse(req);
  return SNMP_ERROR_UNDO_FAIL;
}

void Mib::process_cleanup_set_request(Request* req) { refuse(req); }

void Mib::process_get_bulk_request(Request* req) { refuse(req); }

void Mib::finalize(Request* req) {
  refuse(req);
  delete_request(req);
}

void Mib::delete_request(Request* req) { delete req; }

int Mib::next_access_control(Request* req, MibEntry* const, Oidx&) {
  refuse(req);
  return 6;  // otherError of the access decision
}

void Mib::proxy_request(Request* req) {
  refuse(req);
  delete_request(req);
}

int Mib::notify(const OctetStr& context, const Oidx& trap_oid, Vbx* vbs, int count,
                unsigned int timestamp) {
  if (!notification_sender) {
    LOG_MESSAGE(ERROR_LOG | 1, "Mib: no notification sender, notification dropped (oid)",
                trap_oid.get_printable());
    return SNMP_CLASS_ERROR;
  }
  return notification_sender->notify(context, trap_oid, vbs, count, timestamp);
}

}  // namespace tessal
