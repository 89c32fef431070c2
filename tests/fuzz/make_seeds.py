#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into tests/fuzz/corpus/<target>/.

The seeds are real traffic and real file contents, laid out as each target reads its input,
so that the fuzzer starts from the interesting paths instead of finding them by chance.
Run it again after changing an input layout; the files it writes are committed.
"""
import pathlib
import shutil
import struct

HERE = pathlib.Path(__file__).resolve().parent


def crc16(data: bytes) -> bytes:
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return struct.pack('<H', crc)


def frame(*b: int) -> bytes:
    return bytes(b) + crc16(bytes(b))


def read_reply(address: int, values: list[int]) -> bytes:
    body = bytes([address, 0x03, 2 * len(values)]) + b''.join(struct.pack('>H', v) for v in values)
    return body + crc16(body)


def reply_input(mode: int, length: int, received: bytes, start: str = '1', event: int = 0, flags: int = 0,
                address: int = 1, function: int = 3) -> bytes:
    """The window state a request left (reply mode and length, the address and function code
    it was sent with), the event and its flags, the start-address text, the bytes received."""
    return struct.pack('<hhBBBB', mode, length, event, flags, address, function) + start.encode() + b'\n' + received


def mbap_input(transaction: int, unit: int, function: int, registers: int, stream: bytes, pieces: int = 0) -> bytes:
    """The request a reply is judged against (transaction, unit, function, registers), how many
    pieces the module's side gets the stream in, and the stream."""
    return struct.pack('>HBBBB', transaction, unit, function, registers, pieces) + stream


def adu(transaction: int, unit: int, pdu: bytes, protocol: int = 0) -> bytes:
    return struct.pack('>HHH', transaction, protocol, len(pdu) + 1) + bytes([unit]) + pdu


def provider_input(front: bytes, integers: list[tuple[int, int]]) -> bytes:
    """FuzzedDataProvider takes byte runs from the front and integers from the back, the most
    significant byte of each integer first; integers is (value, width in bytes) in order."""
    back = bytearray()
    for value, width in integers:
        back += value.to_bytes(width, 'big')
    return front + bytes(reversed(back))


def sim_input(address: int, pieces: list[bytes], faulty: int = 0, pins: list[tuple[int, int]] = ()) -> bytes:
    ints = [(address - 1, 1)] + [(0 if faulty & (1 << c) else 1, 1) for c in range(4)]
    ints += [(len(pins), 1)] + [x for i, v in pins for x in ((i, 1), (v, 2))] + [(42, 8)]
    ints += [(len(p), 1) for p in pieces]
    return provider_input(b''.join(pieces), ints)


def read_request(address: int, function: int, start: int, count: int) -> bytes:
    return frame(address, function, start >> 8, start & 0xFF, count >> 8, count & 0xFF)


def finder_input(seed: int, *pieces: bytes) -> bytes:
    """The seed of the cuts the stream is fed in, then the stream."""
    return bytes([seed]) + b''.join(pieces)


QUERY = bytes.fromhex('FA250200000199FE')

SEEDS = {
    'reply_handler': {
        'read8': reply_input(1, 21, read_reply(1, [0x09C4, 0x1388, 0xFF9C, 0, 20000, 0xFFFF, 20001, 65534])),
        'two_registers': reply_input(1, 9, read_reply(1, [0x09C4, 0xFF9C])),
        'start_minus_one': reply_input(1, 25, read_reply(2, list(range(100, 1100, 100))), start='-1', address=2),
        'start_three_near_max': reply_input(1, 21, read_reply(1, [0xFFFF] * 8), start='3', flags=0b0110),
        'short_reply': reply_input(1, 21, bytes([1, 3, 0x10])),
        'address_reply': reply_input(5, 7, frame(0x3F, 0x25, 0x01, 0x3F)),
        'break_event': reply_input(1, 21, b'\x00', event=0xF2),
        'no_array': reply_input(1, 21, b'', flags=1),
        'far_below_box_zero': reply_input(1, 2100, bytes([1, 3, 0]) + b'\x01\x02' * 1100, start='-1000'),
        'bad_crc': reply_input(1, 9, read_reply(1, [0x09C4, 0xFF9C])[:-1] + b'\x00'),
        'other_address': reply_input(1, 9, read_reply(5, [0x09C4, 0xFF9C])),
        'exception_padded': reply_input(1, 9, frame(1, 0x83, 2) + b'\x00' * 4),
        'address_out_of_range': reply_input(5, 7, frame(0x40, 0x25, 0x01, 0x40)),
    },
    'comm_set': {
        'com4': b'4,19200\r\n',
        'rate_zero': b'1,0\r\n',
        'lines': b'2\r\n38400\r\n',
        'blanks': b' 16 ,\t9600 \n',
        'too_big': b'99999,3000000000\r\n',
        'fraction': b'2.5,1E4',
        'garbage': b'COM3;9600',
    },
    'numbers': {
        'eight': b'8', 'half': b'2.5', 'negative': b'-3', 'exponent': b'1E2', 'blanks': b' 24.9\t',
        'minus_half': b'-0.5', 'point_first': b'.5', 'overflow': b'1e999', 'hex': b'0x10',
        'empty': b'', 'tiny': b'+1.e-320',
    },
    'mbap_reply': {
        'good': mbap_input(1, 1, 3, 2, adu(1, 1, bytes([3, 4, 0x09, 0xC4, 0xFF, 0x9C]))),
        'stale_then_good': mbap_input(2, 1, 3, 1, adu(1, 1, bytes([3, 2, 0, 1])) + adu(2, 1, bytes([3, 2, 0, 2])), 3),
        'exception': mbap_input(3, 7, 4, 8, adu(3, 7, bytes([0x84, 2]))),
        'protocol_one': mbap_input(4, 1, 3, 1, adu(4, 1, bytes([3, 2, 0, 1]), protocol=1)),
        'length_255': mbap_input(5, 1, 3, 1, struct.pack('>HHH', 5, 0, 255) + b'\x01' * 255),
        'address_reply': mbap_input(6, 0xFA, 0x25, 0, adu(6, 0x11, bytes([0x25, 2, 0]))),
        'requests': mbap_input(7, 1, 3, 8, adu(7, 1, bytes([3, 0, 0, 0, 8])) + adu(8, 2, bytes([4, 0, 1, 0, 2]))[:9], 5),
    },
    'frame_finder': {
        'exchange': finder_input(1, read_request(1, 3, 0, 8), read_reply(1, list(range(2000, 2008)))),
        'two_modules': finder_input(2, read_request(3, 3, 0, 24), read_reply(3, [2500] * 24),
                                    read_request(17, 4, 2, 2), frame(17, 4, 4, 0x09, 0xC4, 0xFF, 0x9C)),
        'exception': finder_input(3, read_request(1, 3, 0, 25), frame(1, 0x83, 2)),
        'query': finder_input(4, QUERY, frame(5, 0x25, 1, 5)),
        'mid_exchange': finder_input(5, read_reply(2, [1, 2, 3])[4:], read_reply(2, [4]), read_request(2, 3, 0, 1)),
        'noise_and_bad_crc': finder_input(6, b'\x55\xaa\x01\x03\xfa', read_request(1, 3, 0, 8),
                                          read_reply(1, [7] * 8)[:-1] + b'\x00'),
        'ambiguous': finder_input(7, read_request(1, 3, 0, 1), bytes.fromhex('0103020000B84400')),
    },
    'sim_frames': {
        'read8': sim_input(1, [frame(1, 3, 0, 0, 0, 8)]),
        'address_query': sim_input(7, [frame(0xFA, 0x25, 0, 0, 0, 0)]),
        'garbage_then_read': sim_input(2, [b'\x02\x03\x00', frame(2, 4, 0, 4, 0, 2)]),
        'exceptions': sim_input(3, [frame(3, 6, 0, 1, 0, 1), frame(3, 3, 0, 0, 0, 25)], faulty=0b0101),
        'split_pinned': sim_input(1, [frame(1, 3, 0, 0, 0, 24)[:3], frame(1, 3, 0, 0, 0, 24)[3:]],
                                  pins=[(9, 1234), (2, 0xFFFF)]),
    },
}

for target, seeds in SEEDS.items():
    folder = HERE / 'corpus' / target
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    for name, content in seeds.items():
        (folder / name).write_bytes(content)
