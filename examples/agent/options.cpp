/*
 * Turns argv and an optional config file into one list of name/value arguments and applies that
 * list to the agent options. The command line is read first, which yields the config file's name,
 * then the file is read and loses every option that the command line also gives. What remains of
 * both goes through a single apply step, so values from either source meet the same checks. If the
 * result holds neither a community nor a user, a default community is added.
 */
#include "options.h"

#include <algorithm>
#include <string_view>

#include "tessal/app/agent_config.h"
#include "tessal/app/config_file.h"

namespace tessal::example {

using app::apply_agent_options;
using app::is_agent_option;
using app::OptionArgument;
using app::read_config_file;

namespace {

// argv as option arguments in order; the value of --config goes to `config_file`.
int read_command_line(int argc, const char* const* argv, std::vector<OptionArgument>& arguments,
                      std::string& config_file, std::string& error) {
  bool config_given = false;
  for (int i = 1; i < argc; ++i) {
    // A view into argv, which outlives this function's use of it; names and values are copied into
    // strings only when they are stored.
    std::string_view arg = argv[i] ? argv[i] : "";
    // Takes effect as soon as it is reached: later arguments are not looked at, but an error in an
    // earlier one has already ended the loop.
    if (arg == "--help" || arg == "-h") return kOptionsHelp;
    // --name=value or --name value.
    std::string_view name = arg;
    std::string_view value;
    bool has_value = false;
    // Only the first '=' splits, so --user=a=b gives the name --user and the value a=b. Arguments
    // without a leading -- are never split.
    if (const std::size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      has_value = true;
    }
    const bool config = name == "--config";
    // Checked before a value is fetched, so an unknown option at the very end is reported as
    // unknown and not as lacking a value.
    if (!config && !is_agent_option(name)) {
      error = arg.rfind("-", 0) == 0 ? "unknown option " + std::string(name) + " (see --help)"
                                     : "unexpected argument '" + std::string(arg) + "' (see --help)";
      return kOptionsBad;
    }
    // has_value, not an empty value, decides this: --name= carries an explicit empty value and
    // must not swallow the next argument.
    if (!has_value) {
      if (i + 1 >= argc || argv[i + 1] == nullptr) {
        error = std::string(name) + " needs a value";
        return kOptionsBad;
      }
      // The next argument is taken whatever it looks like, so in "--port --help" the text --help
      // becomes the port's value and no help is shown. The increment keeps the loop from reading
      // it again as an option.
      value = argv[++i];
    }
    if (!config) {
      // Values are stored unchecked and in order, repeats included; apply_agent_options judges
      // them later.
      arguments.push_back({std::string(name), std::string(value), ""});
    } else if (config_given || value.empty()) {
      // An empty name has to be refused here, because parse_options takes an empty config_file to
      // mean that --config was not given.
      error = config_given ? "--config: given twice" : "--config: the file name is empty";
      return kOptionsBad;
    } else {
      config_given = true;
      config_file = std::string(value);
    }
  }
  return kOptionsOk;
}

}  // namespace

int parse_options(int argc, const char* const* argv, CommandLine& command, std::string& error) {
  AgentOptions& options = command.agent;
  std::vector<OptionArgument> command_line;
  std::string config_file;
  // The whole command line is read before the file is opened, so --config may stand anywhere, and
  // a help request or a malformed command line ends here without touching the file.
  if (const int status = read_command_line(argc, argv, command_line, config_file, error); status != kOptionsOk) {
    return status;
  }
  std::vector<OptionArgument> arguments;
  if (!config_file.empty()) {
    std::string warning;
    if (!read_config_file(config_file, arguments, error, warning)) return kOptionsBad;
    // Kept with the options instead of printed, since this function does no output; main writes it
    // to stderr.
    if (!warning.empty()) options.warnings.push_back(warning);
    // An option the command line gives replaces the file's values for it,
    // all of them for a repeatable one.
    std::erase_if(arguments, [&](const OptionArgument& from_file) {
      // Matching is by name alone: if the file lists two communities and the command line gives
      // one, both of the file's entries go and only the command line's remains.
      return std::any_of(command_line.begin(), command_line.end(),
                         [&](const OptionArgument& given) { return given.name == from_file.name; });
    });
  }
  // No name is left in both lists by now, so appending cannot mix the two sources' values for one
  // option, and repeated options keep the order they were given in.
  arguments.insert(arguments.end(), command_line.begin(), command_line.end());
  if (!apply_agent_options(arguments, options, error)) return kOptionsBad;
  // Tested after the merge, so a community or user from the config file also prevents the
  // fallback. A single user is enough: no community is then added.
  if (options.communities.empty() && options.users.empty()) {
    CommunitySpec fallback;
    fallback.name = "public";
    options.communities.push_back(fallback);
    // Lets main tell this fallback from a community named public that the user asked for.
    command.default_community = true;
  }
  return kOptionsOk;
}

// The defaults and accepted values quoted here are plain text, not taken from the code that
// applies them, so a change there must be repeated here by hand.
std::string usage_text() {
  return "usage: tessal-agent [options]\n"
         "  --config FILE         read options from a TOML file (keys: the options\n"
         "                        below without \"--\"); the command line overrides it\n"
         "  --address ADDR        local address to bind (default 127.0.0.1; :: or\n"
         "                        0.0.0.0 for all; IPv6 literals allowed)\n"
         "  --port N              UDP port (default 16161; 0 lets the system choose)\n"
         "  --config-dir DIR      persistence directory (default ./tessal-data/),\n"
         "                        created owner-only if missing\n"
         "  --community NAME:MODE[:ADDR/PREFIX[:CONTEXT]]\n"
         "                        MODE ro or rw; only from the network ADDR/PREFIX\n"
         "                        (IPv6 in brackets); in CONTEXT (NAME:MODE::CONTEXT\n"
         "                        without a network); repeatable\n"
         "  --user SPEC           SNMPv3 user NAME:AUTH:AUTHPASS:PRIV:PRIVPASS[:MODE]\n"
         "                        AUTH none|md5|sha|sha224|sha256|sha384|sha512\n"
         "                        PRIV none|des|3des|aes|aes128|aes192|aes256\n"
         "                        (aes = aes128); passphrase fields empty for none;\n"
         "                        MODE ro or rw (default rw); repeatable\n"
         "  --engine-id HEX       local engine id (default: derived from host and port)\n"
         "  --threads N           worker threads (default 4)\n"
         "  --demo-table ROWS     register the demo table with ROWS rows (default 0:\n"
         "                        not registered)\n"
         "  --trap-dest ADDR:PORT:VERSION\n"
         "                        send notifications there; VERSION v1, v2c,\n"
         "                        v2c-inform, v3:USER or v3-inform:USER (USER one of\n"
         "                        --user); IPv6 ADDR in brackets; repeatable\n"
         "  --proxy NAME:ENGINEID:ADDR:PORT:CRED[:rw]\n"
         "                        forward requests for context engine ENGINEID (hex)\n"
         "                        to ADDR:PORT with CRED, a --user name or else a\n"
         "                        community (mapped to ENGINEID here); rw forwards\n"
         "                        SETs too; repeatable\n"
         "  --agentx-subagent SOCKET\n"
         "                        also serve the demo table as an AgentX subagent of\n"
         "                        the master at SOCKET (a Unix socket path or\n"
         "                        tcp:HOST:PORT); reconnects when the master restarts\n"
         "  --trap-community NAME community of SNMPv1/v2c notifications (default\n"
         "                        public; it may receive them, not read or write)\n"
         "  --log-level N         filter level 0-15 for every log class (default:\n"
         "                        errors and warnings only)\n"
         "  --save-mode MODE      when SETs are saved: write-through (default: on disk\n"
         "                        before the response), periodic[:MS] (at most every\n"
         "                        MS ms, default 1000) or at-stop\n"
         "  --agentx-master SOCKET\n"
         "                        host AgentX subagents on the Unix socket SOCKET\n"
         "                        (created owner-only; a stale socket is replaced)\n"
         "  --help                usage\n"
         "Without --community and --user it serves community public read-only.\n"
         "Passphrases have at least 8 characters. When ready it prints\n"
         "\"tessal-agent listening on ADDR:PORT engine-id HEX\" and sends coldStart\n"
         "to every notification target; SIGINT or SIGTERM saves its data and stops it.\n";
}

}  // namespace tessal::example
