#!/usr/bin/python3
"""Network peers of brevant-relay for the tests, one per mode:

  raw-client PORT SIZE        connects, sends "!", prints "connected" and waits for a line on
                              stdin; then sends pattern(SIZE, 1) and receives pattern(SIZE, 2)
  raw-server PORT SIZE        the same as the server of one connection
  rfc2217-client PORT SIZE    pyserial's RFC 2217 client: opens at 9600 8N1, then sets
                              57600 baud, odd parity and 2 stop bits, prints "set" and waits
                              for a line on stdin; then sends and receives as above
  rfc2217-server PORT DEVICE  pyserial's RFC 2217 port manager serving the serial DEVICE to
                              one client (until it leaves)
  rfc2217-dial-out PORT DEVICE  the same over a connection it makes to PORT, as device
                              servers that connect back to a listener do

Each prints "received N same" (or "received N differs") when done. pattern(size, seed) gives
byte i = (i * 131 + (i >> 11) * 7 + seed) & 255: every value, IAC included, in runs that
differ from block to block.
"""
import socket
import sys
import threading
import time


def pattern(size, seed):
    base = bytes((i * 131) & 255 for i in range(2048))
    blocks = []
    for k in range((size + 2047) // 2048):
        shift = (k * 7 + seed) & 255
        table = bytes((v + shift) & 255 for v in range(256))
        blocks.append(base.translate(table))
    return b"".join(blocks)[:size]


def exchange(send, receive, size, deadline=180):
    out, want = pattern(size, 1), pattern(size, 2)
    sender = threading.Thread(target=send, args=(out,))
    sender.start()
    got = bytearray()
    end = time.time() + deadline
    while len(got) < size and time.time() < end:
        got += receive(min(65536, size - len(got)))
    sender.join()
    print("received %d %s" % (len(got), "same" if bytes(got) == want else "differs"), flush=True)


def accept_one(port):
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(1)
    print("listening", flush=True)
    conn, _ = listener.accept()
    return conn


def raw(role, port, size):
    if role == "client":
        conn = socket.create_connection(("127.0.0.1", port))
    else:
        conn = accept_one(port)
    # One byte first: when it reaches the device, the relay has taken the connection.
    conn.sendall(b"!")
    print("connected", flush=True)
    sys.stdin.readline()
    conn.settimeout(5)

    def receive(n):
        try:
            return conn.recv(n)
        except socket.timeout:
            return b""

    exchange(conn.sendall, receive, size)
    conn.close()


def rfc2217_client(port, size):
    import serial

    s = serial.serial_for_url("rfc2217://127.0.0.1:%d" % port, baudrate=9600, timeout=2)
    s.baudrate = 57600
    s.parity = serial.PARITY_ODD
    s.stopbits = serial.STOPBITS_TWO
    print("set", flush=True)
    sys.stdin.readline()
    exchange(s.write, s.read, size)
    s.close()


def rfc2217_server(port, device, dial_out=False):
    import serial
    import serial.rfc2217

    if dial_out:
        conn = socket.create_connection(("127.0.0.1", port))
        print("connected", flush=True)
    else:
        conn = accept_one(port)

    class PtyPort(serial.Serial):
        """A pty has no modem lines: CTS and DSR read as on, DCD and RI as off, and what the
        client asks of DTR, RTS and break is answered, not carried out."""

        cts = property(lambda self: True)
        dsr = property(lambda self: True)
        ri = property(lambda self: False)
        cd = property(lambda self: False)

        def _update_dtr_state(self):
            pass

        def _update_rts_state(self):
            pass

        def _update_break_state(self):
            pass

    port_ = PtyPort(device, timeout=0.05)
    lock = threading.Lock()

    class Link:
        def write(self, data):
            with lock:
                conn.sendall(data)

    manager = serial.rfc2217.PortManager(port_, Link())
    alive = [True]

    def from_device():
        while alive[0]:
            data = port_.read(port_.in_waiting or 1)
            if data:
                Link().write(b"".join(manager.escape(data)))

    reader = threading.Thread(target=from_device, daemon=True)
    reader.start()
    while True:
        data = conn.recv(4096)
        if not data:
            break
        port_.write(b"".join(manager.filter(data)))
    alive[0] = False
    print("client left", flush=True)


def main():
    mode, port = sys.argv[1], int(sys.argv[2])
    if mode in ("raw-client", "raw-server"):
        raw(mode[4:], port, int(sys.argv[3]))
    elif mode == "rfc2217-client":
        rfc2217_client(port, int(sys.argv[3]))
    elif mode in ("rfc2217-server", "rfc2217-dial-out"):
        rfc2217_server(port, sys.argv[3], dial_out=mode == "rfc2217-dial-out")
    else:
        sys.exit("unknown mode " + mode)


if __name__ == "__main__":
    main()
