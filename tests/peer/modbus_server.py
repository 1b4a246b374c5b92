#!/usr/bin/python3
# A Modbus RTU server on the serial device given: unit 1, holding registers
# 0 and 1 holding 0x1234 and 0x5678. Runs until killed.
import sys

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.server import StartSerialServer
from pymodbus.transaction import ModbusRtuFramer

store = ModbusSlaveContext(hr=ModbusSequentialDataBlock(0, [0x1234, 0x5678] + [0] * 98), zero_mode=True)
context = ModbusServerContext(slaves={1: store}, single=False)
print("ready", flush=True)
StartSerialServer(context=context, framer=ModbusRtuFramer, port=sys.argv[1], baudrate=9600, timeout=0.005)
