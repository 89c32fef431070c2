#!/usr/bin/python3
"""A MODBUS TCP server from an independent implementation (Debian's python3-pymodbus), serving
holding and input registers on the loopback interface:
pymodbus_tcp_server.py socket|rtu UNIT VALUE...
"socket" frames with the MBAP header (Modbus TCP), "rtu" passes RTU frames with their CRC
through the connection (RTU over TCP). It picks a free port and prints "ready PORT".
"""
import asyncio
import socket
import sys

from pymodbus.server import StartAsyncTcpServer
from pymodbus.datastore import ModbusSlaveContext, ModbusServerContext, ModbusSequentialDataBlock
from pymodbus.transaction import ModbusRtuFramer, ModbusSocketFramer

framer = {"socket": ModbusSocketFramer, "rtu": ModbusRtuFramer}[sys.argv[1]]
unit = int(sys.argv[2])
values = [int(v) for v in sys.argv[3:]]
block = ModbusSequentialDataBlock(0, values + [0] * 100)
store = ModbusSlaveContext(hr=block, ir=block, zero_mode=True)
ctx = ModbusServerContext(slaves={unit: store}, single=False)

# A port the system gives now, handed to the server: the tests run in parallel.
probe = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
probe.bind(("127.0.0.1", 0))
port = probe.getsockname()[1]
probe.close()


async def main():
    server = asyncio.ensure_future(StartAsyncTcpServer(context=ctx, framer=framer, address=("127.0.0.1", port)))
    # Ready once the port takes connections.
    for _ in range(200):
        try:
            _, writer = await asyncio.open_connection("127.0.0.1", port)
            writer.close()
            break
        except OSError:
            await asyncio.sleep(0.05)
    print("ready", port, flush=True)
    await server

asyncio.run(main())
