// The agent of the tessal-mibgen guide (docs/mibgen.md): the code generated
// from TESSAL-MIBGEN-SCALARS-MIB, TESSAL-MIBGEN-TABLES-MIB and
// TESSAL-MIBGEN-EDGES-MIB, registered in a Mib and served to community
// "public" on 127.0.0.1.
//
//   tessal-mibgen-example [PORT [DATA-DIR [TRAP-PORT]]]   (defaults 16161,
//   mibgen-data/; port 0 lets the system choose, the ready line names it)
//
// The groups are saved to DATA-DIR at stop and loaded at the next start.
// With TRAP-PORT the agent sends SNMPv2c traps to 127.0.0.1:TRAP-PORT, and
// reports the file it starts with as full (mgFileFull) once it is ready.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>

#include "tessal/agent/request_list.h"
#include "tessal/agent/snmpx.h"
#include "tessal/mib/tc_storage.h"
#include "tessal/modules/notification_mib.h"
#include "tessal/modules/notification_originator.h"
#include "tessal/modules/target_mib.h"
#include "tessal/modules/vacm.h"
#include "tessal/modules/vacm_mib.h"
#include "tessal/snmp/integer.h"
#include "tessal/snmp/v3mp.h"
#include "tessal_mibgen_edges_mib.h"
#include "tessal_mibgen_scalars_mib.h"
#include "tessal_mibgen_tables_mib.h"

using namespace tessal;

namespace {

volatile std::sig_atomic_t stop_requested = 0;
void request_stop(int) { stop_requested = 1; }

// The file table of the tables group, for the row the agent starts with.
generated::mgFileEntry* file_table(MibGroup& group) {
  for (ListCursor<MibEntry> cur = group.get_content(); cur.get(); cur.next()) {
    if (auto* table = dynamic_cast<generated::mgFileEntry*>(cur.get())) return table;
  }
  return nullptr;
}

// Volume 1, file "readme" (IMPLIED: the name's octets without a length).
Oidx readme_index() {
  Oidx index("1");
  for (const char c : std::string("readme")) index += static_cast<unsigned long>(static_cast<unsigned char>(c));
  return index;
}

void add_readme(generated::mgFileEntry& files) {
  if (files.find_index(readme_index())) return;  // loaded from DATA-DIR
  MibTableRow* row = files.add_row(readme_index());
  row->get_nth(generated::mgFileEntry::kColMgFileSize)->set_value(Gauge32(1200));
  row->get_nth(generated::mgFileEntry::kColMgFileOwner)->set_value(OctetStr("root"));
  row->get_row_status()->set_value(static_cast<unsigned long>(rowActive));
}

// The generated helper builds the bindings; the values are the row's.
void report_readme_full(Mib& mib, generated::mgFileEntry& files) {
  MibTableRow* row = files.find_index(readme_index());
  if (!row) return;
  Gauge32 size;
  OctetStr owner;
  if (row->get_nth(generated::mgFileEntry::kColMgFileSize)->get_value(size) != SNMP_CLASS_SUCCESS ||
      row->get_nth(generated::mgFileEntry::kColMgFileOwner)->get_value(owner) != SNMP_CLASS_SUCCESS) {
    return;
  }
  // mgFileLimit is accessible-for-notify: the value exists only here.
  const Gauge32 limit(1200);
  (void)generated::notify_mgFileFull(mib, OctetStr(""), readme_index(), size, readme_index(), owner, readme_index(),
                                     limit);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string port = argc > 1 ? argv[1] : "16161";
  std::string data = argc > 2 ? argv[2] : "mibgen-data/";
  const std::string trap_port = argc > 3 ? argv[3] : "";
  if (data.back() != '/') data += '/';
  std::error_code ec;
  std::filesystem::create_directories(data, ec);

  int status = 0;
  Snmpx session(status, UdpAddress(("127.0.0.1/" + port).c_str()));
  if (status != SNMP_CLASS_SUCCESS) return 1;
  v3MP engine(v3MP::make_engine_id(("tessal-mibgen-" + port).c_str()), 1, status);

  Mib mib{OctetStr(data.c_str())};
  RequestList requests;
  requests.set_snmp(&session);
  requests.set_v3mp(&engine);
  Vacm vacm(mib);
  requests.set_vacm(&vacm);
  mib.set_request_list(&requests);

  mib.add(new generated::tessal_mibgen_scalars_mib());
  mib.add(new generated::tessal_mibgen_edges_mib());
  auto* tables = new generated::tessal_mibgen_tables_mib();
  mib.add(tables);

  vacm.addNewView("full", "1.3.6.1", "", 1, storageType_volatile);
  vacm.addNewGroup(SNMP_SECURITY_MODEL_V2, "public", "managers", storageType_volatile);
  vacm.addNewAccessEntry("managers", "", SNMP_SECURITY_MODEL_V2, SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV,
                         vacmContextMatch_exact, "full", "full", "full", storageType_volatile);

  NotificationOriginator* originator = nullptr;
  if (!trap_port.empty()) {
    mib.add(new snmp_target_mib());
    mib.add(new snmp_notification_mib());
    originator = new NotificationOriginator();
    // The traps go out with the community that VACM gives notify access.
    NotificationOriginator::set_default_trap_community(OctetStr("public"));
    mib.set_notification_sender(originator);
  }

  mib.init();
  generated::mgFileEntry* files = file_table(*tables);
  if (files) add_readme(*files);
  if (originator) originator->add_v2_trap_destination(UdpAddress(("127.0.0.1/" + trap_port).c_str()));
  std::signal(SIGINT, request_stop);
  std::signal(SIGTERM, request_stop);
  std::printf("tessal-mibgen-example listening on 127.0.0.1:%u\n",
              static_cast<unsigned>(session.get_listen_address().get_port()));
  std::fflush(stdout);
  if (originator && files) report_readme_full(mib, *files);
  while (!stop_requested) {
    if (Request* req = requests.receive(1)) mib.process_request(req);
  }
  mib.delete_thread_pool();
  return mib.save_all() ? 0 : 1;
}
