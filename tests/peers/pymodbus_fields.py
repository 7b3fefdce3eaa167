#!/usr/bin/python3
"""An independent device for device identification (43/14) and diagnostics (8), on Debian's
pymodbus 3.0: Modbus TCP, RTU on a serial line, or RTU frames over TCP.

Usage: pymodbus_fields.py tcp|rtu-tcp PORT SECONDS
       pymodbus_fields.py rtu TTY SECONDS
Unit 1. Identification: vendor "Pymodbus Peer", product code "PM-43", revision "3.0", vendor
URL "https://peer.example", product name "Field peer", model "F1", application "tests", and
extended objects 80h..85h of 60 characters each, so the extended category needs "more follows".
Prints "ready" once it serves, and ends after SECONDS.
"""
import asyncio
import sys

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.device import ModbusDeviceIdentification
from pymodbus.server import StartAsyncSerialServer
from pymodbus.server.async_io import ModbusTcpServer
from pymodbus.transaction import ModbusRtuFramer, ModbusSocketFramer

EXTENDED = {0x80 + i: ("extended %d " % i).ljust(60, "x") for i in range(6)}


def identity():
    info = {
        0x00: "Pymodbus Peer",
        0x01: "PM-43",
        0x02: "3.0",
        0x03: "https://peer.example",
        0x04: "Field peer",
        0x05: "F1",
        0x06: "tests",
    }
    info.update(EXTENDED)
    return ModbusDeviceIdentification(info=info)


async def main(mode, where, seconds):
    block = ModbusSequentialDataBlock(0, [(r * 7 + 0x1234) & 0xFFFF for r in range(256)])
    slave = ModbusSlaveContext(hr=block, zero_mode=True)
    context = ModbusServerContext(slaves={1: slave}, single=False)
    if mode == "rtu":
        server = await StartAsyncSerialServer(
            context=context, identity=identity(), framer=ModbusRtuFramer, port=where, baudrate=9600,
            bytesize=8, parity="N", stopbits=1, ignore_missing_slaves=True, defer_start=True)
        await server.start()
        if server.transport is None:
            print("cannot open " + where, file=sys.stderr, flush=True)
            return 1
    else:
        framer = ModbusSocketFramer if mode == "tcp" else ModbusRtuFramer
        server = ModbusTcpServer(context, framer=framer, identity=identity(), address=("127.0.0.1", int(where)),
                                 allow_reuse_address=True, defer_start=True, ignore_missing_slaves=True)
        asyncio.get_running_loop().create_task(server.serve_forever())
        for _ in range(200):
            if server.server is not None:
                break
            await asyncio.sleep(0.05)
    print("ready", flush=True)
    await asyncio.sleep(seconds)
    return 0


if __name__ == "__main__":
    sys.exit(asyncio.run(main(sys.argv[1], sys.argv[2], float(sys.argv[3]))))
