#!/usr/bin/python3
"""A pysnmp peer for Tessal's interop tests, on 127.0.0.1 with an ephemeral port.

  pysnmp_peer.py agent    --user SPEC ...   command responder (GET/GETNEXT/GETBULK/SET)
  pysnmp_peer.py receiver --user SPEC ...   notification receiver (traps, informs)

SPEC is name:auth:priv:authpass:privpass[:engine-hex]; auth is none, md5, sha,
sha224, sha256, sha384, sha512; priv is none, des, 3des, aes, aes192, aes256
(key extension of the 3DES draft) or aes192b, aes256b (draft-blumenthal-aes-usm).
An engine id adds the user a second time for that remote authoritative engine
(a trap sender); informs use the peer's own engine. The community "public" is
always accepted.

Prints "READY <port>" once listening; the receiver prints one line per
notification: "NOTIFY|<security name>|<oid>=<value>;<oid>=<value>...".
Runs until terminated (SIGTERM)."""

import argparse
import sys

from pysnmp.carrier.asyncore.dgram import udp
from pysnmp.entity import config, engine
from pysnmp.entity.rfc3413 import cmdrsp, context, ntfrcv
from pysnmp.proto import rfc1902

from usm_protocols import AUTH, PRIV



def level_of(auth, priv):
    if auth == "none":
        return "noAuthNoPriv"
    return "authNoPriv" if priv == "none" else "authPriv"


def add_user(snmp_engine, spec):
    fields = spec.split(":")
    name, auth, priv, auth_pass, priv_pass = fields[:5]
    engine_id = fields[5] if len(fields) > 5 and fields[5] else None
    config.addV3User(snmp_engine, name, AUTH[auth], auth_pass or None, PRIV[priv],
                     priv_pass or None)
    if engine_id:
        config.addV3User(snmp_engine, name, AUTH[auth], auth_pass or None, PRIV[priv],
                         priv_pass or None,
                         securityEngineId=rfc1902.OctetString(hexValue=engine_id))
    config.addVacmUser(snmp_engine, 3, name, level_of(auth, priv), (1, 3, 6), (1, 3, 6), (1, 3, 6))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["agent", "receiver"])
    parser.add_argument("--user", action="append", default=[])
    args = parser.parse_args()

    snmp_engine = engine.SnmpEngine()
    transport = udp.UdpTransport().openServerMode(("127.0.0.1", 0))
    config.addTransport(snmp_engine, udp.domainName, transport)
    config.addV1System(snmp_engine, "public-area", "public")
    config.addVacmUser(snmp_engine, 2, "public-area", "noAuthNoPriv", (1, 3, 6), (1, 3, 6), (1, 3, 6))
    for spec in args.user:
        add_user(snmp_engine, spec)

    if args.mode == "agent":
        snmp_context = context.SnmpContext(snmp_engine)
        cmdrsp.GetCommandResponder(snmp_engine, snmp_context)
        cmdrsp.NextCommandResponder(snmp_engine, snmp_context)
        cmdrsp.BulkCommandResponder(snmp_engine, snmp_context)
        cmdrsp.SetCommandResponder(snmp_engine, snmp_context)
    else:
        def on_notification(snmp_engine, state_reference, context_engine_id, context_name,
                            var_binds, cb_ctx):
            exec_context = snmp_engine.observer.getExecutionContext(
                "rfc3412.receiveMessage:request")
            security_name = exec_context.get("securityName", "")
            bindings = ";".join("%s=%s" % (oid.prettyPrint(), value.prettyPrint())
                                for oid, value in var_binds)
            print("NOTIFY|%s|%s" % (security_name, bindings), flush=True)

        ntfrcv.NotificationReceiver(snmp_engine, on_notification)

    port = transport.socket.getsockname()[1]
    print("READY %d" % port, flush=True)
    snmp_engine.transportDispatcher.jobStarted(1)
    try:
        snmp_engine.transportDispatcher.runDispatcher()
    finally:
        snmp_engine.transportDispatcher.closeDispatcher()


if __name__ == "__main__":
    sys.exit(main())
