#!/usr/bin/env python3
"""Works out the golden bytes, hash and checksum of the test meshes in mesh_test.cpp
with struct alone, field by field from the wire layout. Prints the values pasted there."""
import struct

def u32(v): return struct.pack('<I', v & 0xFFFFFFFF)
def i32(v): return struct.pack('<i', v)
def f32(*v): return struct.pack('<%df' % len(v), *v)
def string(s):
    b = s.encode()
    return u32(len(b)) + b + b'\0' * ((4 - len(b) % 4) % 4)
def array(fmt, elems):
    body = b''.join(struct.pack('<' + fmt, *e) if isinstance(e, tuple) else struct.pack('<' + fmt, e)
                   for e in elems)
    return u32(len(elems)) + body, body
def mat(cols): return f32(*[c for col in cols for c in col])

IDENT = [(1, 0, 0, 0), (0, 1, 0, 0), (0, 0, 1, 0), (0, 0, 0, 1)]
WORLD = [(1, 0, 0, 0), (0, 1, 0, 0), (0, 0, 1, 0), (1, 2, 3, 1)]
SECOND = [(2, 0, 0, 0), (0, 2, 0, 0), (0, 0, 2, 0), (0, 0, 0, 1)]
MIRROR = [(0.5, 0, 0, 0), (0, 0.5, 0, 0), (0, 0, 0.5, 0), (0, 0, 0, 1)]
BIND = [(1, 0, 0, 0), (0, 1, 0, 0), (0, 0, 1, 0), (0, 0, -1, 1)]

def words(b): return sum(struct.unpack('<%dI' % (len(b) // 4), b[:len(b) // 4 * 4]))
def tail(b): return struct.unpack('<Q', b[-8:])[0] if len(b) >= 8 else 0
def bits(f): return struct.unpack('<I', struct.pack('<f', f))[0]

# Refine options: split, world, second, smooth normals, mirror in frame, extra bit 23.
rflags = 0x2 | 0x4 | 0x8 | 0x400 | 0x80000 | 0x800000
refine = (u32(rflags) + i32(4) + f32(2.0) + i32(65000) + f32(30.0) + mat(WORLD) + mat(SECOND)
          + mat(MIRROR) + f32(15.0))
refine_sum = (rflags + 4 + bits(2.0) + 65000 + bits(30.0) + bits(15.0) + words(mat(WORLD))
              + words(mat(SECOND)) + words(mat(MIRROR)))

arrays = {}
arrays['indices'] = array('i', [0, 1, 2])
arrays['counts'] = array('i', [3])
arrays['points'] = array('3f', [(0, 0, 0), (1, 0, 0), (0, 1, 0)])
arrays['normals'] = array('3f', [(0, 0, 1)] * 3)
arrays['tangents'] = array('4f', [(1, 0, 0, 1)] * 3)
arrays['colors'] = array('4f', [(1, 0.5, 0.25, 1)] * 3)
arrays['velocities'] = array('3f', [(0.5, 0, 0)] * 3)
arrays['material_ids'] = array('i', [5])
uvs = [array('2f', [(0.125 * k, 0), (1, 0.125 * k), (0, 1)]) for k in range(8)]
weights = array('f', [1.0, 0.5, 0.25])
fpoints = array('3f', [(0, 0, 0.125)] * 3)
fnormals = array('3f', [])
ftangents = array('3f', [(0, 0.25, 0)] * 3)
submeshes = array('4i', [(3, 0, 2, 5)])

mesh_flags = (0x4 | 0x8 | 0x10 | 0x20 | 0x40 | 0x80 | 0x400 | 0x800 | 0x1000 | 0x4000 | 0x8000
              | 0x10000 | 0x20000 | 0x40000 | 0x80000 | 0xFF000000)
entity = i32(4) + i32(7) + i32(-1) + string('/m') + u32(0)  # transform flags 0
body = entity + u32(mesh_flags) + refine
offsets = {'path': 12, 'indices': len(body)}
for name in ['indices', 'counts', 'points', 'normals', 'tangents', 'colors', 'velocities',
             'material_ids']:
    body += arrays[name][0]
offsets['root_bone'] = len(body)
body += string('/root/bone')
offsets['bone_count'] = len(body)
body += u32(1) + string('/b') + mat(BIND)
offsets['bone_weights'] = len(body)
body += weights[0]
offsets['shape_count'] = len(body)
body += u32(1) + string('smile') + f32(0.5)
offsets['frame_count'] = len(body)
body += u32(1) + f32(1.0) + fpoints[0] + fnormals[0] + ftangents[0]
body += refine
offsets['submeshes'] = len(body)
body += submeshes[0]
body += f32(0.5, 0.5, 0, 0.5, 0.5, 0)  # bounds of the points
offsets['uv7'] = len(body) + sum(len(uv[0]) for uv in uvs[:7])
for uv in uvs:
    body += uv[0]

hash_ = sum(tail(a[1]) for a in arrays.values()) + sum(tail(uv[1]) for uv in uvs)
hash_ += tail(weights[1]) + tail(fpoints[1]) + tail(fnormals[1]) + tail(ftangents[1])
check = refine_sum + sum(words(a[1]) for a in arrays.values()) + sum(words(uv[1]) for uv in uvs)
check += words(b'/root/bone') + words(b'/b') + words(mat(BIND)) + words(weights[1])
check += words(b'smile') + bits(0.5) + bits(1.0) + words(fpoints[1]) + words(ftangents[1])

def hexlines(b):
    h = b.hex().upper()
    return '\n'.join('    "%s"' % h[i:i + 64] for i in range(0, len(h), 64))

print('// %d bytes, mesh_flags 0x%08X' % (len(body), mesh_flags))
print(hexlines(body))
print('offsets', offsets)
print('hash 0x%016X' % (hash_ % 2**64))
# A cleared mesh: entity part with ids -1 and no path, transform flags 0, mesh flags 0.
print('minimal', (i32(4) + i32(-1) + i32(-1) + string('') + u32(0) + u32(0)).hex().upper())
print('default refine options', (u32(0) + i32(255) + f32(1.0)).hex().upper())
print('checksum 0x%016X' % (check % 2**64))
