// The agent of the tessal-mibgen guide (docs/mibgen.md): the code generated
// from TESSAL-MIBGEN-SCALARS-MIB and TESSAL-MIBGEN-TABLES-MIB, registered in
// a Mib and served to community "public" on 127.0.0.1.
//
//   tessal-mibgen-example [PORT [DATA-DIR]]   (defaults 16161, mibgen-data/;
//   port 0 lets the system choose, the ready line names it)
//
// The groups are saved to DATA-DIR at stop and loaded at the next start.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>

#include "tessal/agent/request_list.h"
#include "tessal/agent/snmpx.h"
#include "tessal/mib/tc_storage.h"
#include "tessal/modules/vacm.h"
#include "tessal/modules/vacm_mib.h"
#include "tessal/snmp/integer.h"
#include "tessal/snmp/v3mp.h"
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
void add_readme(generated::mgFileEntry& files) {
  Oidx index("1");
  for (const char c : std::string("readme")) index += static_cast<unsigned long>(static_cast<unsigned char>(c));
  if (files.find_index(index)) return;  // loaded from DATA-DIR
  MibTableRow* row = files.add_row(index);
  row->get_nth(generated::mgFileEntry::kColMgFileSize)->set_value(Gauge32(1200));
  row->get_nth(generated::mgFileEntry::kColMgFileOwner)->set_value(OctetStr("root"));
  row->get_row_status()->set_value(static_cast<unsigned long>(rowActive));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string port = argc > 1 ? argv[1] : "16161";
  std::string data = argc > 2 ? argv[2] : "mibgen-data/";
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
  auto* tables = new generated::tessal_mibgen_tables_mib();
  mib.add(tables);

  vacm.addNewView("full", "1.3.6.1", "", 1, storageType_volatile);
  vacm.addNewGroup(SNMP_SECURITY_MODEL_V2, "public", "managers", storageType_volatile);
  vacm.addNewAccessEntry("managers", "", SNMP_SECURITY_MODEL_V2, SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV,
                         vacmContextMatch_exact, "full", "full", "full", storageType_volatile);

  mib.init();
  if (generated::mgFileEntry* files = file_table(*tables)) add_readme(*files);
  std::signal(SIGINT, request_stop);
  std::signal(SIGTERM, request_stop);
  std::printf("tessal-mibgen-example listening on 127.0.0.1:%u\n",
              static_cast<unsigned>(session.get_listen_address().get_port()));
  std::fflush(stdout);
  while (!stop_requested) {
    if (Request* req = requests.receive(1)) mib.process_request(req);
  }
  mib.delete_thread_pool();
  return mib.save_all() ? 0 : 1;
}
