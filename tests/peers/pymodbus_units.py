#!/usr/bin/python3
"""An independent RTU device serving several unit ids on a serial line, on Debian's pymodbus 3.0.
A pseudo-terminal carries bytes, so ASCII frames go at 8 data bits there.

Usage: pymodbus_units.py TTY BAUD UNITS SECONDS [ascii]   (UNITS: "1,3,7"; RTU unless ascii)
Each unit has holding registers 0..255 starting at 0x1000 + unit, so units tell apart by value.
Identification: vendor "Pymodbus Peer", product code "PM-UNITS", revision "3.0".
Prints "ready" once it serves, and ends after SECONDS.
"""
import asyncio
import sys

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.device import ModbusDeviceIdentification
from pymodbus.server import StartAsyncSerialServer
from pymodbus.transaction import ModbusAsciiFramer, ModbusRtuFramer


async def main(tty, baud, units, seconds, ascii):
    slaves = {}
    for u in units:
        block = ModbusSequentialDataBlock(0, [0x1000 + u] * 256)
        slaves[u] = ModbusSlaveContext(hr=block, zero_mode=True)
    context = ModbusServerContext(slaves=slaves, single=False)
    identity = ModbusDeviceIdentification(info={0x00: "Pymodbus Peer", 0x01: "PM-UNITS", 0x02: "3.0"})
    server = await StartAsyncSerialServer(
        context=context, identity=identity, framer=ModbusAsciiFramer if ascii else ModbusRtuFramer, port=tty,
        baudrate=baud, bytesize=8, parity="N", stopbits=1, ignore_missing_slaves=True, defer_start=True)
    await server.start()
    if server.transport is None:
        print("cannot open " + tty, file=sys.stderr, flush=True)
        return 1
    print("ready", flush=True)
    await asyncio.sleep(seconds)
    return 0


if __name__ == "__main__":
    sys.exit(asyncio.run(main(sys.argv[1], int(sys.argv[2]), [int(u) for u in sys.argv[3].split(",")],
                              float(sys.argv[4]), len(sys.argv) > 5 and sys.argv[5] == "ascii")))
