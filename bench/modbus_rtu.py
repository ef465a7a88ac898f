"""Modbus RTU's CRC-16, for the scripts that build or check frames by hand."""


def crc16(data):
    """The CRC-16 of `data` as Modbus RTU computes it (polynomial 0xA001, start 0xFFFF)."""
    crc = 0xFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def with_crc(body):
    """The frame: `body` with its CRC-16 appended, low byte first."""
    crc = crc16(body)
    return bytes(body) + bytes([crc & 0xFF, crc >> 8])
