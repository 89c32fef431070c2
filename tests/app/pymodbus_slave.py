#!/usr/bin/python3
"""A MODBUS RTU slave from an independent implementation (Debian's python3-pymodbus), serving
holding and input registers on a serial device: pymodbus_slave.py DEVICE BAUD UNIT VALUE...
UNIT may be a list (3,17,42): several slaves on the line, one context each, whose registers
hold the values plus 100 times the slave's unit, so that each reads differently.
"""
import asyncio
import sys

from pymodbus.server import StartAsyncSerialServer
from pymodbus.datastore import ModbusSlaveContext, ModbusServerContext, ModbusSequentialDataBlock
from pymodbus.transaction import ModbusRtuFramer
dev, baud = sys.argv[1], int(sys.argv[2])
units = [int(u) for u in sys.argv[3].split(",")]
values = [int(v) for v in sys.argv[4:]]
def store(offset):
    block = ModbusSequentialDataBlock(0, [(v + offset) % 65536 for v in values] + [0] * 100)
    return ModbusSlaveContext(hr=block, ir=block, zero_mode=True)
ctx = ModbusServerContext(slaves={u: store(100 * u if len(units) > 1 else 0) for u in units}, single=False)
async def main():
    print("ready", flush=True)
    await StartAsyncSerialServer(context=ctx, framer=ModbusRtuFramer, port=dev, baudrate=baud, bytesize=8, parity="N", stopbits=1, timeout=0.05)
asyncio.run(main())
