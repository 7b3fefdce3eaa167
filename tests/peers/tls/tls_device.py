#!/usr/bin/python3
"""A Modbus/TCP Security device for the TLS tests: pymodbus 3.0's TLS server with mutual
authentication, independent of the project's own device.

Usage: tls_device.py CERT KEY CA SECONDS [FLAGS]
Holding register r starts as (r * 7 + 0x1234) & 0xFFFF, like wirecheck-device. Listens on a port
of 127.0.0.1 it chooses, prints {"ready": true, "port": N} and ends after SECONDS. The socket
framer is given explicitly: pymodbus's TLS default frames without the MBAP header. FLAGS, joined
by commas: "1.2" keeps the server at TLS 1.2; "no-tickets" sends no TLS 1.3 session tickets, so
nothing follows the handshake when the client's certificate is accepted.
"""
import asyncio
import json
import ssl
import sys

from pymodbus.datastore import (
    ModbusSequentialDataBlock,
    ModbusServerContext,
    ModbusSlaveContext,
)
from pymodbus.server import StartAsyncTlsServer
from pymodbus.transaction import ModbusSocketFramer


async def main(cert, key, ca, seconds, flags):
    values = [(r * 7 + 0x1234) & 0xFFFF for r in range(4096)]
    slave = ModbusSlaveContext(hr=ModbusSequentialDataBlock(0, values), zero_mode=True)
    context = ModbusServerContext(slaves=slave, single=True)
    sslctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    sslctx.minimum_version = ssl.TLSVersion.TLSv1_2
    if "1.2" in flags:
        sslctx.maximum_version = ssl.TLSVersion.TLSv1_2
    if "no-tickets" in flags:
        sslctx.num_tickets = 0
    sslctx.load_cert_chain(certfile=cert, keyfile=key)
    sslctx.load_verify_locations(cafile=ca)
    sslctx.verify_mode = ssl.CERT_REQUIRED
    server = await StartAsyncTlsServer(
        context=context,
        framer=ModbusSocketFramer,
        address=("127.0.0.1", 0),
        sslctx=sslctx,
        defer_start=True,
    )
    task = asyncio.create_task(server.serve_forever())
    await server.serving
    port = server.server.sockets[0].getsockname()[1]
    print(json.dumps({"ready": True, "port": port}), flush=True)
    await asyncio.sleep(seconds)
    await server.shutdown()
    task.cancel()
    return 0


if __name__ == "__main__":
    sys.exit(asyncio.run(main(sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4]),
                              sys.argv[5].split(",") if len(sys.argv) > 5 else [])))
