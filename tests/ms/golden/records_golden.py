#!/usr/bin/env python3
"""Works out the golden bytes and hashes of the instance infos, property infos and
constraints in instance_info_test.cpp, property_info_test.cpp and constraints_test.cpp,
with struct alone, field by field from the wire layout."""
import struct

def u32(v): return struct.pack('<I', v & 0xFFFFFFFF)
def i32(v): return struct.pack('<i', v)
def f32(*v): return struct.pack('<%df' % len(v), *v)
def f64(v): return struct.pack('<d', v)
def pad(n): return b'\0' * ((4 - n % 4) % 4)
def string(s):
    b = s.encode()
    return u32(len(b)) + b + pad(len(b))
def words(b): return sum(struct.unpack('<%dI' % (len(b) // 4), b[:len(b) // 4 * 4]))

def show(name, b):
    print('%s (%d bytes): "%s"' % (name, len(b), b.hex().upper()))

IDENT = f32(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1)
MOVED = f32(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1)
show('instance info', string('/a') + string('') + u32(2) + IDENT + MOVED)

# Property infos: (name, type, extra_int, b, path, min, max, value bytes, c, d)
props = [
    ('int', 0, 3, 'bb', '/p/int', -1.0, 10.0, i32(7), 'c', 'dddd'),
    ('float', 1, -1, '', '/p/f', 0.0, 1.0, f32(0.5), '', ''),
    ('int array', 2, 0, 'b', '/p/ia', 0.0, 5.0, i32(1) + i32(2) + i32(3), '', 'd'),
    ('float array', 3, 0, '', '/p/fa', -2.0, 2.0, f32(0.25, 0.5), 'cc', ''),
    ('string', 4, 9, 'label', '/p/s', 0.0, 0.0, b'abc', '', ''),
]
for name, t, extra, b, path, lo, hi, value, c, d in props:
    body = (i32(t) + i32(extra) + string(b) + string(path) + f64(lo) + f64(hi) + u32(len(value))
            + value + pad(len(value)) + string(c) + string(d))
    h = (words(path.encode()) + t + extra + words(b.encode()) + words(c.encode())
         + words(d.encode())) % 2**64
    show('property %s, hash 0x%016X' % (name, h), body)

def constraint(tag, path, sources): return i32(tag) + string(path) + u32(len(sources)) + b''.join(
    string(s) for s in sources)
show('aim', constraint(1, '/t', ['/s1', '/s2']))
show('parent', constraint(2, '/t', ['/s']) + u32(3) + b''.join(u32(w) for w in range(1, 22)))
for tag, name in [(3, 'position'), (4, 'rotation'), (5, 'scale')]:
    show(name, constraint(tag, '/p', ['/q']))
