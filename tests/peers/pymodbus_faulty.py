#!/usr/bin/python3
"""An independent faulty device: pymodbus 3.0 decodes each request and answers it from its own
datastore; the framing around it is kept here, so faults can be planted inside an answer.

Usage: pymodbus_faulty.py --tcp PORT | --rtu-tcp PORT | --rtu TTY  [--seconds S] [faults]
Faults, each for every Nth request (N = 1: every request):
  --late N:MS        answer after MS milliseconds
  --bad-crc N        RTU only: the answer's checksum is spoilt
  --exception N:CODE answer with exception CODE
  --close N:BYTES    TCP only: send the first BYTES bytes of the answer and close the connection
  --wrong-echo N     the answer to a write (5, 6, 15, 16, 22) echoes the next address
  --longer N:BYTES   BYTES zero bytes follow the answer's data, inside its frame
Unit 1; holding register r holds (r * 7 + 0x1234) & 0xFFFF, like wirecheck-device.
Prints {"ready":true,"port":P} once it serves and, as it ends (SIGTERM or after S seconds), its
tally {"requests":n,"late":n,"badCrc":n,"exceptions":{"code":n},"closed":n,"wrongEcho":n,"longer":n}.
"""
import argparse
import asyncio
import json
import os
import signal
import struct
import sys
import termios
import tty

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusSlaveContext
from pymodbus.factory import ServerDecoder
from pymodbus.pdu import ExceptionResponse
from pymodbus.utilities import computeCRC


def every(text, fields):
    parts = [int(p) for p in text.split(":")]
    if len(parts) != fields or parts[0] < 1:
        raise argparse.ArgumentTypeError("bad fault: " + text)
    return parts


class Device:
    def __init__(self, options):
        self.options = options
        block = ModbusSequentialDataBlock(0, [(r * 7 + 0x1234) & 0xFFFF for r in range(65536)])
        self.slave = ModbusSlaveContext(hr=block, zero_mode=True)
        self.decoder = ServerDecoder()
        self.tally = {"requests": 0, "late": 0, "badCrc": 0, "exceptions": {}, "closed": 0,
                      "wrongEcho": 0, "longer": 0}

    def due(self, fault):
        return fault is not None and self.tally["requests"] % fault[0] == 0

    def answer_pdu(self, pdu):
        """The answer's PDU and the faults that apply to it (None: no answer)."""
        self.tally["requests"] += 1
        request = self.decoder.decode(pdu)
        if self.due(self.options.exception):
            code = self.options.exception[1]
            self.tally["exceptions"][str(code)] = self.tally["exceptions"].get(str(code), 0) + 1
            response = ExceptionResponse(pdu[0], code)
        elif request is None:
            response = ExceptionResponse(pdu[0], 1)
        else:
            response = request.execute(self.slave)
        answer = struct.pack(">B", response.function_code) + response.encode()
        if self.due(self.options.wrong_echo) and answer[0] in (5, 6, 15, 16, 22):
            self.tally["wrongEcho"] += 1
            address = (struct.unpack(">H", answer[1:3])[0] + 1) & 0xFFFF
            answer = answer[:1] + struct.pack(">H", address) + answer[3:]
        if self.due(self.options.longer):
            self.tally["longer"] += 1
            answer += bytes(self.options.longer[1])
        return answer

    async def delay(self):
        if self.due(self.options.late):
            self.tally["late"] += 1
            await asyncio.sleep(self.options.late[1] / 1000)

    def rtu_frame(self, unit, pdu):
        body = struct.pack(">B", unit) + pdu
        crc = computeCRC(body)
        if self.options.bad_crc is not None and self.tally["requests"] % self.options.bad_crc == 0:
            self.tally["badCrc"] += 1
            crc ^= 0xFFFF
        return body + struct.pack(">H", crc)


def rtu_request_size(head):
    """Size of an RTU request from its first bytes, or None while more are needed."""
    if len(head) < 2:
        return None
    if head[1] in (15, 16):
        return 9 + head[6] if len(head) >= 7 else None
    return 8


async def serve_tcp(device, reader, writer, rtu):
    try:
        while True:
            if rtu:
                head = await reader.readexactly(2)
                size = rtu_request_size(head)
                if size is None:
                    head += await reader.readexactly(5)
                    size = rtu_request_size(head)
                frame = head + await reader.readexactly(size - len(head))
                pdu = device.answer_pdu(frame[1:-2])
                answer = device.rtu_frame(frame[0], pdu)
            else:
                header = await reader.readexactly(7)
                tid, _, length, unit = struct.unpack(">HHHB", header)
                pdu = device.answer_pdu(await reader.readexactly(length - 1))
                answer = struct.pack(">HHHB", tid, 0, len(pdu) + 1, unit) + pdu
            close = device.due(device.options.close)
            await device.delay()
            if close:
                device.tally["closed"] += 1
                writer.write(answer[:device.options.close[1]])
                await writer.drain()
                writer.close()
                return
            writer.write(answer)
            await writer.drain()
    except (asyncio.IncompleteReadError, ConnectionError):
        writer.close()


async def serve_rtu(device, path):
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    tty.setraw(fd)
    termios.tcflush(fd, termios.TCIOFLUSH)
    loop = asyncio.get_running_loop()
    incoming = asyncio.Queue()
    loop.add_reader(fd, lambda: incoming.put_nowait(os.read(fd, 512)))
    pending = b""
    while True:
        pending += await incoming.get()
        size = rtu_request_size(pending)
        if size is None or len(pending) < size:
            continue
        frame, pending = pending[:size], pending[size:]
        if computeCRC(frame[:-2]) != struct.unpack(">H", frame[-2:])[0]:
            pending = b""  # a broken request is not answered, like any device on a shared line
            continue
        pdu = device.answer_pdu(frame[1:-2])
        await device.delay()
        if frame[0] != 0:
            os.write(fd, device.rtu_frame(frame[0], pdu))


async def main():
    parser = argparse.ArgumentParser()
    link = parser.add_mutually_exclusive_group(required=True)
    link.add_argument("--tcp", type=int)
    link.add_argument("--rtu-tcp", type=int)
    link.add_argument("--rtu")
    parser.add_argument("--seconds", type=float, default=300)
    parser.add_argument("--late", type=lambda t: every(t, 2))
    parser.add_argument("--bad-crc", type=int)
    parser.add_argument("--exception", type=lambda t: every(t, 2))
    parser.add_argument("--close", type=lambda t: every(t, 2))
    parser.add_argument("--wrong-echo", type=lambda t: every(t, 1))
    parser.add_argument("--longer", type=lambda t: every(t, 2))
    options = parser.parse_args()
    device = Device(options)
    loop = asyncio.get_running_loop()
    done = asyncio.Event()
    loop.add_signal_handler(signal.SIGTERM, done.set)
    port = 0
    if options.rtu is not None:
        task = loop.create_task(serve_rtu(device, options.rtu))
    else:
        rtu = options.tcp is None
        server = await asyncio.start_server(lambda r, w: serve_tcp(device, r, w, rtu), "127.0.0.1",
                                            options.tcp if options.tcp is not None else options.rtu_tcp)
        port = server.sockets[0].getsockname()[1]
        task = None
    print(json.dumps({"ready": True, "port": port}), flush=True)
    try:
        await asyncio.wait_for(done.wait(), options.seconds)
    except asyncio.TimeoutError:
        pass
    if task is not None and task.done() and task.exception() is not None:
        print(repr(task.exception()), file=sys.stderr, flush=True)
    print(json.dumps(device.tally), flush=True)
    os._exit(0)


if __name__ == "__main__":
    asyncio.run(main())
