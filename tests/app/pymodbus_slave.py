#!/usr/bin/python3
"""A MODBUS RTU slave from an independent implementation (Debian's python3-pymodbus), serving
holding and input registers on a serial device: pymodbus_slave.py DEVICE BAUD UNIT VALUE...
"""
import asyncio
import sys

from pymodbus.server import StartAsyncSerialServer
from pymodbus.datastore import ModbusSlaveContext, ModbusServerContext, ModbusSequentialDataBlock
from pymodbus.transaction import ModbusRtuFramer
dev, baud, unit = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
values = [int(v) for v in sys.argv[4:]]
block = ModbusSequentialDataBlock(0, values + [0] * 100)
store = ModbusSlaveContext(hr=block, ir=block, zero_mode=True)
ctx = ModbusServerContext(slaves={unit: store}, single=False)
async def main():
    print("ready", flush=True)
    await StartAsyncSerialServer(context=ctx, framer=ModbusRtuFramer, port=dev, baudrate=baud, bytesize=8, parity="N", stopbits=1, timeout=0.05)
asyncio.run(main())
