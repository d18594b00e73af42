#!/usr/bin/python3
"""pysnmp as a manager for the tessal-agent interop tests: one request, its answer printed.

  agent_pysnmp_manager.py --target HOST:PORT (--user SPEC | --community NAME) COMMAND ...

SPEC is name:auth:priv:authpass:privpass (auth none, md5, sha, sha224, sha256, sha384,
sha512; priv none, des, 3des, aes, aes192b, aes256b - the b variants extend the key as
draft-blumenthal-aes-usm does); with --community the request is SNMPv2c.

Commands (exactly one request each):
  get OID...                       GET
  next OID...                      GETNEXT
  bulk NONREPEATERS MAXREPS OID... GETBULK
  set OID=TYPE:VALUE...            SET, TYPE i (Integer32), u (Gauge32) or s (string)

Prints "VB|<oid>|<type>|<value>" per binding in response order, then
"STATUS|<error status>|<error index>"; a failure to get any answer prints
"ERROR|<indication>". Always exits 0 once it printed its result."""

import argparse
import sys

from pysnmp.carrier.asyncore.dgram import udp
from pysnmp.entity import config, engine
from pysnmp.entity.rfc3413 import cmdgen
from pysnmp.proto import rfc1902

from usm_protocols import AUTH, PRIV

TYPES = {"i": rfc1902.Integer32, "u": rfc1902.Gauge32, "s": rfc1902.OctetString}


def level_of(auth, priv):
    if auth == "none":
        return "noAuthNoPriv"
    return "authNoPriv" if priv == "none" else "authPriv"


def oid_of(text):
    return rfc1902.ObjectName(text.lstrip("."))


def print_bindings(var_binds):
    for oid, value in var_binds:
        print("VB|%s|%s|%s" % (oid.prettyPrint(), value.__class__.__name__, value.prettyPrint()))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--target", required=True)
    parser.add_argument("--user")
    parser.add_argument("--community")
    parser.add_argument("--timeout", type=float, default=2.0)
    parser.add_argument("command", choices=["get", "next", "bulk", "set"])
    parser.add_argument("args", nargs="*")
    args = parser.parse_args()

    host, port = args.target.rsplit(":", 1)
    snmp_engine = engine.SnmpEngine()
    if args.user:
        name, auth, priv, auth_pass, priv_pass = args.user.split(":")
        config.addV3User(snmp_engine, name, AUTH[auth], auth_pass or None, PRIV[priv], priv_pass or None)
        config.addTargetParams(snmp_engine, "params", name, level_of(auth, priv))
    else:
        config.addV1System(snmp_engine, "area", args.community or "public")
        config.addTargetParams(snmp_engine, "params", "area", "noAuthNoPriv", 1)
    config.addTransport(snmp_engine, udp.domainName, udp.UdpSocketTransport().openClientMode())
    config.addTargetAddr(snmp_engine, "agent", udp.domainName, (host, int(port)), "params",
                         timeout=int(args.timeout * 100), retryCount=1)

    def on_answer(snmp_engine, handle, error_indication, error_status, error_index, var_binds, ctx):
        if error_indication:
            print("ERROR|%s" % error_indication)
            return
        # GETNEXT and GETBULK answers come as a table of rows, each GETBULK row
        # repeating the non-repeaters: printed in the order of the response.
        if var_binds and isinstance(var_binds[0], (list, tuple)) and var_binds[0] and \
                isinstance(var_binds[0][0], (list, tuple)):
            skip = ctx["non_repeaters"]
            print_bindings(var_binds[0][:skip])
            for row in var_binds:
                print_bindings(row[skip:])
        else:
            print_bindings(var_binds)
        print("STATUS|%d|%d" % (int(error_status), int(error_index)))

    if args.command == "get":
        cmdgen.GetCommandGenerator().sendVarBinds(
            snmp_engine, "agent", None, "", [(oid_of(o), None) for o in args.args], on_answer)
    elif args.command == "next":
        cmdgen.NextCommandGenerator().sendVarBinds(
            snmp_engine, "agent", None, "", [(oid_of(o), None) for o in args.args], on_answer,
            {"non_repeaters": 0})
    elif args.command == "bulk":
        non_repeaters, max_reps = int(args.args[0]), int(args.args[1])
        cmdgen.BulkCommandGenerator().sendVarBinds(
            snmp_engine, "agent", None, "", non_repeaters, max_reps,
            [(oid_of(o), None) for o in args.args[2:]], on_answer, {"non_repeaters": non_repeaters})
    else:
        var_binds = []
        for spec in args.args:
            oid, typed = spec.split("=", 1)
            kind, value = typed.split(":", 1)
            var_binds.append((oid_of(oid), TYPES[kind](int(value) if kind in "iu" else value)))
        cmdgen.SetCommandGenerator().sendVarBinds(snmp_engine, "agent", None, "", var_binds, on_answer)

    snmp_engine.transportDispatcher.runDispatcher()
    return 0


if __name__ == "__main__":
    sys.exit(main())
