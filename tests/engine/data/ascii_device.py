#!/usr/bin/python3
"""A Modbus ASCII device on a serial line, for the engine's tests (Debian's pymodbus 3.0).

Usage: ascii_device.py TTY SECONDS [UNIT]
Holding register r starts as (r * 7 + 0x1234) & 0xFFFF, like wirecheck-device. Prints "ready" once
the line is open and ends after SECONDS, so a test that dies cannot leave it running for long.
"""
import asyncio
import sys

from pymodbus.datastore import (
    ModbusSequentialDataBlock,
    ModbusServerContext,
    ModbusSlaveContext,
)
from pymodbus.server import StartAsyncSerialServer
from pymodbus.transaction import ModbusAsciiFramer


async def main(tty, seconds, unit):
    values = [(r * 7 + 0x1234) & 0xFFFF for r in range(4096)]
    slave = ModbusSlaveContext(hr=ModbusSequentialDataBlock(0, values), zero_mode=True)
    context = ModbusServerContext(slaves={unit: slave}, single=False)
    server = await StartAsyncSerialServer(
        context=context,
        framer=ModbusAsciiFramer,
        port=tty,
        # A pseudo-terminal refuses 7 data bits and parity; the ASCII characters fit in 8 bits.
        baudrate=9600,
        bytesize=8,
        parity="N",
        stopbits=1,
        ignore_missing_slaves=True,
        defer_start=True,
    )
    await server.start()
    if server.transport is None:
        print("cannot open " + tty, file=sys.stderr, flush=True)
        return 1
    print("ready", flush=True)
    await asyncio.sleep(seconds)
    await server.shutdown()
    return 0


if __name__ == "__main__":
    unit_id = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    sys.exit(asyncio.run(main(sys.argv[1], float(sys.argv[2]), unit_id)))
