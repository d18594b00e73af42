#!/usr/bin/env bash
# Builds the example agent and starts it on 127.0.0.1:16161 with the community
# "demo" (read-only), one SNMPv3 user (read-write) and a small demo table,
# after printing commands to paste into another terminal, a SET among them.
# Extra arguments go to tessal-agent (--port N and --address A change what
# the commands say too). Ctrl-C stops it; its data is kept in
# build/tessal-data/ for the next start. The demo user's passphrases can be
# set with TESSAL_DEMO_AUTH_PASS and TESSAL_DEMO_PRIV_PASS.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc 2>/dev/null || echo 2)" --target tessal-agent >/dev/null

agent=build/release/examples/agent/tessal-agent
user=demo-user
auth_pass=${TESSAL_DEMO_AUTH_PASS:-demo-auth-pass}
priv_pass=${TESSAL_DEMO_PRIV_PASS:-demo-priv-pass}

# The endpoint the commands below name: the last --port / --address given wins,
# as it does for tessal-agent.
address=127.0.0.1
port=16161
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  case "${args[i]}" in
    --port) port=${args[i + 1]:-$port} ;;
    --port=*) port=${args[i]#--port=} ;;
    --address) address=${args[i + 1]:-$address} ;;
    --address=*) address=${args[i]#--address=} ;;
  esac
done
case "$address" in
  *:*) endpoint="udp6:[$address]:$port" ;;
  *) endpoint="$address:$port" ;;
esac
v3="-v3 -l authPriv -u $user -a SHA-256 -A '$auth_pass' -x AES -X '$priv_pass'"

cat <<EOT
Starting tessal-agent on $endpoint. Try, from another terminal:
  snmpget -v2c -c demo $endpoint 1.3.6.1.2.1.1.1.0 1.3.6.1.2.1.1.3.0
  snmpwalk -v2c -c demo $endpoint 1.3.6.1.4.1.32473.9
  snmpget $v3 $endpoint 1.3.6.1.6.3.10.2.1.2.0
  snmpset $v3 $endpoint 1.3.6.1.2.1.1.4.0 s 'ops@example.net'
The community "demo" only reads; write with the SNMPv3 user $user.
Ctrl-C stops the agent.
EOT
exec "$agent" --address 127.0.0.1 --port 16161 --config-dir build/tessal-data \
  --community demo:ro --user "$user:sha256:$auth_pass:aes:$priv_pass:rw" --demo-table 10 "$@"
