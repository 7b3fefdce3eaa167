#!/usr/bin/python3
"""A serial line at its real speed between two pseudo-terminals.

Bytes read from one end are written to the other one character time apart (bits per character
from the framing), each direction a line of its own. Options add what real lines and adapters
do: delivery to the master in batches (a USB adapter hands bytes over every 16 ms), a gap inside
an answer, and bursts of noise. Requests are counted by the silence before them; answer N is
what the device sends after request N.

A third, listen-only port (--listen) hears the wire: both directions merged in the order their
characters end on the line, at the line's pace, optionally in batches of its own. Whatever is
written to it is dropped and counted. --wire-record writes the line's own record of every burst
(direction, first character's start, last character's end), the reference for timing.

Prints one JSON line at the end: requests, bytes each way, gaps and noise bursts made, and with
--listen the bytes heard and the bytes written to the listening port.
"""
import bisect
import argparse
import json
import os
import random
import select
import signal
import sys
import termios
import time
import tty


def rate(text):
    """"every:N" strikes N, 2N, ...; a plain number strikes that request only."""
    if text.startswith("every:"):
        return ("every", int(text[6:]))
    return ("once", int(text))


def strikes(r, n):
    kind, k = r
    return n % k == 0 if kind == "every" else n == k


def open_raw(path):
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    tty.setraw(fd, termios.TCSANOW)
    return fd


class Line:
    """One direction: bytes on their way, each with the time its last bit leaves the wire."""

    def __init__(self, char_s, batch_s):
        self.char_s = char_s
        self.batch_s = batch_s
        self.free_at = 0.0
        self.due = []  # [time, byte]
        self.count = 0

    def put(self, data, now, extra_s=0.0):
        t = max(self.free_at, now) + extra_s
        for b in data:
            t += self.char_s
            self.due.append((t, b))
        self.free_at = t
        self.count += len(data)

    def deliver_time(self, t):
        if not self.batch_s:
            return t
        return (int(t / self.batch_s) + 1) * self.batch_s

    def next_time(self):
        return self.deliver_time(self.due[0][0]) if self.due else None

    def take(self, now):
        n = 0
        while n < len(self.due) and self.deliver_time(self.due[n][0]) <= now:
            n += 1
        out = bytes(b for _, b in self.due[:n])
        del self.due[:n]
        return out


SPEEDS = {getattr(termios, "B%d" % b): b for b in (
    50, 75, 110, 134, 150, 200, 300, 600, 1200, 1800, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400)}


class Emulation:
    """A device at other line settings: the master's settings are read from its pseudo-terminal's
    termios (bit rate, PARODD, CSTOPB; a pseudo-terminal clears PARENB, so even parity and none
    look alike) as each request begins. At another bit rate the request reaches the device as
    garbage (it stays silent); at the right bit rate with the wrong parity or stop bits the device
    answers, and the answer reaches the master as garbage, as a UART would read it."""

    def __init__(self, line, master_tty, rnd):
        baud, parity, stop = line.split(":")
        self.baud = int(baud)
        self.odd = parity.upper() == "O"
        self.two = stop == "2"
        self.fd = os.open(master_tty, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        self.rnd = rnd
        self.speed_ok = True
        self.frame_ok = True

    def request_begins(self):
        attrs = termios.tcgetattr(self.fd)
        cflag, ospeed = attrs[2], attrs[5]
        self.speed_ok = SPEEDS.get(ospeed, 0) == self.baud
        self.frame_ok = bool(cflag & termios.PARODD) == self.odd and bool(cflag & termios.CSTOPB) == self.two

    def garble(self, data):
        return bytes(self.rnd.randrange(256) for _ in data)

    def to_device(self, data):
        return data if self.speed_ok else self.garble(data)

    def to_master(self, data):
        return data if self.speed_ok and self.frame_ok else self.garble(data)


class Gather:
    """--whole-bursts: what one end writes in pieces (a pseudo-terminal hands them over as it
    likes) goes on the line as one burst once that end has been quiet for a while, as a sender's
    UART sends a frame back to back."""

    def __init__(self, idle_s):
        self.idle_s = idle_s
        self.data = b""
        self.last = 0.0

    def add(self, data, now):
        self.data += data
        self.last = now

    def due(self):
        return self.last + self.idle_s if self.data else None

    def take(self, now):
        if not self.data or now - self.last < self.idle_s:
            return b""
        data, self.data = self.data, b""
        return data


class Wire:
    """The listen-only port: every character both ways, in the order it ends on the line."""

    def __init__(self, path, batch_s, record_path):
        self.fd = open_raw(path) if path else None
        self.batch_s = batch_s
        self.due = []  # [(time, sequence, byte)]
        self.seq = 0
        self.heard = 0
        self.written = 0
        self.record = open(record_path, "w") if record_path else None
        self.burst = None  # [direction, start, end, bytes]: characters back to back

    def note(self, direction, data, first_end, char_s):
        start = first_end - char_s
        end = first_end + (len(data) - 1) * char_s
        b = self.burst
        if b and b[0] == direction and start - b[2] < char_s / 2:
            b[2] = end
            b[3] += data
            return
        self.write_burst()
        self.burst = [direction, start, end, bytes(data)]

    def write_burst(self):
        if self.record and self.burst:
            d, start, end, data = self.burst
            self.record.write(json.dumps({"dir": d, "start": start, "end": end, "bytes": data.hex()}) + "\n")
        self.burst = None

    def put(self, direction, data, first_end, char_s):
        """data's characters end at first_end, first_end + char_s, ..."""
        if self.record and data:
            self.note(direction, data, first_end, char_s)
        if self.fd is None:
            return
        for i, b in enumerate(data):
            self.seq += 1
            bisect.insort(self.due, (first_end + i * char_s, self.seq, b))

    def deliver_time(self, t):
        if not self.batch_s:
            return t
        return (int(t / self.batch_s) + 1) * self.batch_s

    def next_time(self):
        return self.deliver_time(self.due[0][0]) if self.due else None

    def drop_writes(self):
        """What the listener writes never reaches the line; it is counted."""
        try:
            data = os.read(self.fd, 4096)
        except (BlockingIOError, OSError):
            return
        self.written += len(data)

    def flush(self, now):
        if self.fd is None:
            return
        n = 0
        while n < len(self.due) and self.deliver_time(self.due[n][0]) <= now:
            n += 1
        out = bytes(b for _, _, b in self.due[:n])
        del self.due[:n]
        while out:
            try:
                k = os.write(self.fd, out)
            except BlockingIOError:
                time.sleep(0.001)
                continue
            except OSError:
                break
            self.heard += k
            out = out[k:]

    def close(self, tally):
        if self.record:
            self.write_burst()
            self.record.close()
        if self.fd is not None:
            tally["listen_heard"] = self.heard
            tally["listen_written"] = self.written


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--device", required=True, help="the pseudo-terminal toward the device")
    p.add_argument("--master", required=True, help="the pseudo-terminal toward the master")
    p.add_argument("--baud", type=int, default=9600)
    p.add_argument("--bits", type=float, default=10, help="bits per character, start and stop bits included")
    p.add_argument("--batch", type=float, default=0, help="ms: deliver to the master in batches")
    p.add_argument("--gap", action="append", default=[],
                   help="RATE:AFTER:MS: the answer pauses MS ms after AFTER of its bytes")
    p.add_argument("--noise", action="append", default=[],
                   help="RATE:BYTES: BYTES random bytes go to the master as the request arrives")
    p.add_argument("--idle", type=float, default=3, help="ms of silence that ends a request")
    p.add_argument("--seconds", type=float, default=300)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--emulate", help="BAUD:N|E|O:1|2, the device's line settings (with --master-tty)")
    p.add_argument("--master-tty", help="the pseudo-terminal the master opens, whose settings are read")
    p.add_argument("--listen", help="a listen-only pseudo-terminal that hears both directions")
    p.add_argument("--listen-batch", type=float, default=0, help="ms: deliver to the listener in batches")
    p.add_argument("--wire-record", help="file: one JSON line per burst on the line, with its times")
    p.add_argument("--whole-bursts", type=float, default=0,
                   help="ms: what an end writes goes on the line once that end is quiet this long, back to back")
    a = p.parse_args()

    gaps = []
    for g in a.gap:
        r, after, ms = g.rsplit(":", 2)
        gaps.append((rate(r), int(after), float(ms) / 1000))
    noises = []
    for nz in a.noise:
        r, count = nz.rsplit(":", 1)
        noises.append((rate(r), int(count)))
    rnd = random.Random(a.seed)
    emulation = Emulation(a.emulate, a.master_tty, rnd) if a.emulate else None

    char_s = a.bits / a.baud
    dev = open_raw(a.device)
    mst = open_raw(a.master)
    to_device = Line(char_s, 0)
    to_master = Line(char_s, a.batch / 1000)
    wire = Wire(a.listen, a.listen_batch / 1000, a.wire_record)
    tally = {"requests": 0, "to_device": 0, "to_master": 0, "gaps": 0, "noise": 0}
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    signal.signal(signal.SIGINT, lambda *_: stop.append(1))

    state = {"last_request_byte": -1.0, "answer_bytes": 0}

    def from_master(data, now):
        if now - state["last_request_byte"] > a.idle / 1000:
            tally["requests"] += 1
            if emulation:
                emulation.request_begins()
            state["answer_bytes"] = 0
            for r, count in noises:
                if strikes(r, tally["requests"]):
                    burst = bytes(rnd.randrange(256) for _ in range(count))
                    wire.put("noise", burst, max(to_master.free_at, now) + char_s, char_s)
                    to_master.put(burst, now)
                    tally["noise"] += 1
        state["last_request_byte"] = now
        wire.put("request", data, max(to_device.free_at, now) + char_s, char_s)
        to_device.put(emulation.to_device(data) if emulation else data, now)

    def from_device(data, now):
        if emulation:
            data = emulation.to_master(data)
        for b in data:
            extra = 0.0
            for r, after, gap_s in gaps:
                if tally["requests"] and strikes(r, tally["requests"]) and state["answer_bytes"] == after:
                    extra += gap_s
                    tally["gaps"] += 1
            wire.put("answer", bytes([b]), max(to_master.free_at, now) + extra + char_s, char_s)
            to_master.put(bytes([b]), now, extra)
            state["answer_bytes"] += 1

    gathers = {dev: Gather(a.whole_bursts / 1000), mst: Gather(a.whole_bursts / 1000)} if a.whole_bursts else {}
    end = time.monotonic() + a.seconds
    print(json.dumps({"ready": True}), flush=True)
    while not stop and time.monotonic() < end:
        now = time.monotonic()
        times = [t for t in (to_device.next_time(), to_master.next_time(), wire.next_time()) if t is not None]
        times += [t for t in (g.due() for g in gathers.values()) if t is not None]
        wait = max(0.0, min(times) - now) if times else 0.05
        watched = [dev, mst] + ([wire.fd] if wire.fd is not None else [])
        try:
            ready, _, _ = select.select(watched, [], [], min(wait, 0.05))
        except InterruptedError:
            continue
        now = time.monotonic()
        for fd in ready:
            if fd == wire.fd:
                wire.drop_writes()
                continue
            try:
                data = os.read(fd, 4096)
            except BlockingIOError:
                continue
            except OSError:
                # The other side of a pseudo-terminal pair went away for a moment.
                data = b""
            if not data:
                continue
            if gathers:
                gathers[fd].add(data, now)
            elif fd == mst:
                from_master(data, now)
            else:
                from_device(data, now)
        for fd, g in gathers.items():
            data = g.take(now)
            if data:
                (from_master if fd == mst else from_device)(data, now)
        for line, fd, key in ((to_device, dev, "to_device"), (to_master, mst, "to_master")):
            out = line.take(now)
            while out:
                try:
                    n = os.write(fd, out)
                except BlockingIOError:
                    time.sleep(0.001)
                    continue
                except OSError:
                    break
                tally[key] += n
                out = out[n:]
        wire.flush(now)
    wire.close(tally)
    print(json.dumps(tally), flush=True)


if __name__ == "__main__":
    sys.exit(main())
