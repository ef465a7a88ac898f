#!/usr/bin/python3
"""A Modbus RTU peer on a serial device, for the capture tests.

  modbus_peer.py server DEVICE        serves unit 1 until killed
  modbus_peer.py client DEVICE        sends the requests below, one after the other, and
                                      prints one line per request: "<function code> <answered>"

The client's fourth request writes 0xABCD to register 2; a test that changes those bytes on the
way makes its CRC wrong, so the server drops it and the client hears nothing.
"""
import logging
import sys

from pymodbus.client import ModbusSerialClient
from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.framer.rtu_framer import ModbusRtuFramer
from pymodbus.server import StartSerialServer

logging.basicConfig(level=logging.CRITICAL)


def serve(device):
    block = ModbusSequentialDataBlock(0, [7] * 100)
    store = ModbusSlaveContext(di=block, co=block, hr=block, ir=block)
    StartSerialServer(context=ModbusServerContext(slaves=store, single=True),
                      framer=ModbusRtuFramer, port=device, baudrate=9600, timeout=0.05)


def ask(device):
    client = ModbusSerialClient(port=device, framer=ModbusRtuFramer, baudrate=9600,
                                timeout=1, retries=0)
    if not client.connect():
        print("cannot open", device, file=sys.stderr)
        return 2
    requests = [
        (3, lambda: client.read_holding_registers(0, 2, slave=1)),
        (6, lambda: client.write_register(1, 0x1234, slave=1)),
        (1, lambda: client.read_coils(0, 8, slave=1)),
        (6, lambda: client.write_register(2, 0xABCD, slave=1)),
        (4, lambda: client.read_input_registers(0, 1, slave=1)),
        (16, lambda: client.write_registers(3, [1, 2, 3], slave=1)),
    ]
    for code, request in requests:
        try:
            answer = request()
            answered = not answer.isError()
        except Exception:  # no answer within the timeout
            answered = False
        print(code, int(answered), flush=True)
    client.close()
    return 0


if __name__ == "__main__":
    mode, device = sys.argv[1], sys.argv[2]
    sys.exit(serve(device) if mode == "server" else ask(device))
