// tessal-mibgen: writes Tessal code for the objects of SMIv2 modules.
//
//   tessal-mibgen [-p DIR]... [-o DIR] [-n NAMESPACE] [--oid OID] MODULE...
//
// MODULE is a module name (found on the search path) or a file. For each
// one it writes <module>.h and <module>.cpp (TESSAL-DEMO-MIB gives
// tessal_demo_mib.h) into DIR (default: the current directory). libsmi's
// messages go to stderr; a module libsmi rejects gives exit status 1.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "code_writer.h"
#include "smi_reader.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitRejected = 1;
constexpr int kExitUsage = 2;

struct Options {
  std::vector<std::string> path;
  std::string out_dir = ".";
  std::string ns = "tessal::generated";
  std::string oid;
  std::vector<std::string> modules;
};

const char* const kUsage =
    "usage: tessal-mibgen [-p DIR]... [-o DIR] [-n NAMESPACE] [--oid OID] MODULE...\n"
    "  -p, --path DIR       search DIR for modules and their imports (repeatable)\n"
    "  -o, --output DIR     write the files into DIR (default .)\n"
    "  -n, --namespace NS   the C++ namespace of the code (default tessal::generated)\n"
    "      --oid OID        only the objects under OID (default: the module's identity)\n";

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if ((a == "-p" || a == "--path") && has_value) {
      o.path.push_back(argv[++i]);
    } else if ((a == "-o" || a == "--output") && has_value) {
      o.out_dir = argv[++i];
    } else if ((a == "-n" || a == "--namespace") && has_value) {
      o.ns = argv[++i];
    } else if (a == "--oid" && has_value) {
      o.oid = argv[++i];
      if (!o.oid.empty() && o.oid.front() == '.') o.oid.erase(0, 1);
    } else if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(kExitOk);
    } else if (!a.empty() && a.front() == '-') {
      return false;
    } else {
      o.modules.push_back(a);
    }
  }
  return !o.modules.empty();
}

bool write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) std::fprintf(stderr, "tessal-mibgen: cannot write %s\n", path.c_str());
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  tessal::mibgen::SmiReader reader(options.path);
  std::vector<std::string> names;
  bool rejected = false;
  for (const std::string& m : options.modules) {
    const std::string name = reader.load(m);
    if (name.empty()) rejected = true;
    names.push_back(name);
  }
  std::vector<tessal::mibgen::Module> modules;
  for (const std::string& name : names) {
    tessal::mibgen::Module m;
    if (name.empty() || !reader.read(name, options.oid, m)) {
      rejected = true;
      continue;
    }
    modules.push_back(std::move(m));
  }
  for (const std::string& line : reader.messages()) std::fprintf(stderr, "%s\n", line.c_str());
  if (rejected) return kExitRejected;
  for (const tessal::mibgen::Module& m : modules) {
    const tessal::mibgen::GeneratedModule g = tessal::mibgen::write_module(m, options.ns);
    if (!write_file(options.out_dir + "/" + g.header_name, g.header) ||
        !write_file(options.out_dir + "/" + g.source_name, g.source)) {
      return kExitRejected;
    }
  }
  return kExitOk;
}
