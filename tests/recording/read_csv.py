#!/usr/bin/env python3
"""Reads a record with Python's own csv module and prints it as JSON: the test compares what
a real CSV reader makes of the file with what the tool meant to write."""
import csv
import io
import json
import sys

with open(sys.argv[1], newline='', encoding='utf-8') as f:
    raw = f.read()
bom = raw.startswith('\ufeff')
rows = list(csv.reader(io.StringIO(raw[1:] if bom else raw, newline=''), strict=True))
print(json.dumps({'bom': bom, 'crlf': '\r\n' in raw and '\n' not in raw.replace('\r\n', ''), 'rows': rows},
                 ensure_ascii=False))
