#!/usr/bin/python3
"""A Modbus TCP device with all four tables, for the monitor tests (Debian's pymodbus 3.0).

Usage: full_device.py PORT SECONDS
Coil r is on when r % 3 == 0, discrete input r when r % 2 == 0, input register r starts as
r * 3 + 100, holding register r as (r * 7 + 0x1234) & 0xFFFF like wirecheck-device. Prints
"ready" once it accepts connections on 127.0.0.1:PORT and ends after SECONDS.
"""
import asyncio
import socket
import sys

from pymodbus.datastore import (
    ModbusSequentialDataBlock,
    ModbusServerContext,
    ModbusSlaveContext,
)
from pymodbus.server import StartAsyncTcpServer


async def main(port, seconds):
    n = 1000
    slave = ModbusSlaveContext(
        co=ModbusSequentialDataBlock(0, [r % 3 == 0 for r in range(n)]),
        di=ModbusSequentialDataBlock(0, [r % 2 == 0 for r in range(n)]),
        ir=ModbusSequentialDataBlock(0, [r * 3 + 100 for r in range(n)]),
        hr=ModbusSequentialDataBlock(0, [(r * 7 + 0x1234) & 0xFFFF for r in range(n)]),
        zero_mode=True,
    )
    context = ModbusServerContext(slaves=slave, single=True)
    server = await StartAsyncTcpServer(context=context, address=("127.0.0.1", port), defer_start=True)
    task = asyncio.create_task(server.serve_forever())
    for _ in range(300):
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                break
        except OSError:
            await asyncio.sleep(0.05)
    print("ready", flush=True)
    await asyncio.sleep(seconds)
    task.cancel()
    return 0


if __name__ == "__main__":
    sys.exit(asyncio.run(main(int(sys.argv[1]), float(sys.argv[2]))))
