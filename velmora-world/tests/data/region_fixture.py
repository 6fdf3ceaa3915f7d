# Builds region files with struct, zlib, gzip and lz4 alone, and reads ours back the same way.
#   region_fixture.py make FOLDER     writes FOLDER/r.1.-1.mca and its .mcc file
#   region_fixture.py check FILE      decodes every chunk of FILE and prints one line per chunk
import gzip, os, struct, sys, zlib
import lz4.block, xxhash

SECTOR = 4096

def payload_text(x, z):
    return (b"chunk %d %d " % (x, z)) * 300

def lz4block(data):
    block = lz4.block.compress(data, store_size=False)
    check = xxhash.xxh32(data, seed=0x9747B28C).intdigest() & 0x0FFFFFFF
    head = b"LZ4Block" + bytes([0x20 | 0x0F]) + struct.pack("<III", len(block), len(data), check)
    end = b"LZ4Block" + bytes([0x10]) + struct.pack("<III", 0, 0, 0)
    return head + block + end

def encode(cid, data):
    return {1: gzip.compress, 2: zlib.compress, 3: bytes, 4: lz4block}[cid](data)

def make(folder):
    locations = [0] * 1024
    stamps = [0] * 1024
    body = bytearray()
    def slot(x, z):
        return (z & 31) * 32 + (x & 31)
    def put(x, z, record, sectors=None):
        nonlocal body
        start = 2 + len(body) // SECTOR
        n = sectors or (len(record) + SECTOR - 1) // SECTOR
        body += record + bytes(n * SECTOR - len(record))
        locations[slot(x, z)] = start << 8 | n
        stamps[slot(x, z)] = 1000 + x
    for x, z, cid in [(32, -32, 1), (33, -1, 2), (40, -20, 3), (63, -2, 4)]:
        data = encode(cid, payload_text(x, z))
        put(x, z, struct.pack(">IB", len(data) + 1, cid) + data)
    # External: zlib payload in c.34.-32.mcc; a second one whose file is missing.
    with open(os.path.join(folder, "c.34.-32.mcc"), "wb") as f:
        f.write(zlib.compress(payload_text(34, -32)))
    put(34, -32, struct.pack(">IB", 1, 0x82))
    put(35, -32, struct.pack(">IB", 1, 0x82))
    # Damage: a length that does not fit its one sector, an offset inside the header, an
    # unknown compression id.
    put(36, -32, struct.pack(">IB", 10000, 2))
    locations[slot(37, -32)] = 1 << 8 | 1
    put(38, -32, struct.pack(">IB", 5, 5) + b"abcd")
    # Last: a record whose second sector lies past the end of the file.
    put(39, -32, struct.pack(">IB", 6000, 2) + bytes(100), sectors=1)
    locations[slot(39, -32)] += 1
    with open(os.path.join(folder, "r.1.-1.mca"), "wb") as f:
        f.write(struct.pack(">1024I", *locations))
        f.write(struct.pack(">1024I", *stamps))
        f.write(body)

def decode(cid, data):
    if cid == 1: return gzip.decompress(data)
    if cid == 2: return zlib.decompress(data)
    if cid == 3: return data
    assert data[:8] == b"LZ4Block"
    clen, dlen, check = struct.unpack("<III", data[9:21])
    out = lz4.block.decompress(data[21:21 + clen], uncompressed_size=dlen)
    assert xxhash.xxh32(out, seed=0x9747B28C).intdigest() & 0x0FFFFFFF == check
    return out

def check(path):
    raw = open(path, "rb").read()
    assert len(raw) % SECTOR == 0, "length is not whole sectors"
    locations = struct.unpack(">1024I", raw[:SECTOR])
    stamps = struct.unpack(">1024I", raw[SECTOR:2 * SECTOR])
    expected_next = 2
    for index in sorted(range(1024), key=lambda i: locations[i] >> 8):
        loc = locations[index]
        if loc == 0: continue
        start, count = loc >> 8, loc & 0xFF
        assert start == expected_next, "records are not back to back"
        expected_next += count
        length, ident = struct.unpack(">IB", raw[start * SECTOR:start * SECTOR + 5])
        assert length + 4 <= count * SECTOR
        if ident & 0x80:
            print(index, stamps[index], ident, count, "external")
        else:
            data = raw[start * SECTOR + 5:start * SECTOR + 4 + length]
            tail = raw[start * SECTOR + 4 + length:(start + count) * SECTOR]
            assert tail == bytes(len(tail)), "sector tail is not zero"
            print(index, stamps[index], ident, count, len(decode(ident, data)), decode(ident, data)[:20].decode())
    assert expected_next * SECTOR == len(raw), "file is longer than its records"

if __name__ == "__main__":
    {"make": make, "check": check}[sys.argv[1]](sys.argv[2])
