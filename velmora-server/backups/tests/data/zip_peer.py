# Python's zipfile as the peer of our archives.
#   zip_peer.py inspect ARCHIVE   one line per entry, then the testzip() verdict
#   zip_peer.py hostile FOLDER    writes the hostile archives the restore must refuse
import os, stat, struct, sys, zipfile

def inspect(path):
    with zipfile.ZipFile(path) as z:
        for info in z.infolist():
            zip64 = int(len(info.extra) >= 4 and struct.unpack("<H", info.extra[:2])[0] == 1)
            print("%s|%s|%d|%d|%d|%d|%d" % (info.filename, ",".join(map(str, info.date_time)), info.compress_type,
                                              info.external_attr, info.create_system, zip64, info.file_size))
        print("testzip", z.testzip())

def write(folder, name, entries, link=None):
    with zipfile.ZipFile(os.path.join(folder, name), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("world/level.dat", b"level")
        for entry, data in entries:
            z.writestr(entry, data)
        if link:
            info = zipfile.ZipInfo(link[0])
            info.create_system = 3
            info.external_attr = (stat.S_IFLNK | 0o777) << 16
            z.writestr(info, link[1])

def declare_size(path, name, size):
    """Rewrites the uncompressed size of entry `name` in its local header and its central
    directory record."""
    data = bytearray(open(path, "rb").read())
    at = 0
    while True:
        at = data.find(b"PK\x03\x04", at)
        if at < 0:
            break
        name_length = struct.unpack_from("<H", data, at + 26)[0]
        if bytes(data[at + 30:at + 30 + name_length]) == name:
            struct.pack_into("<I", data, at + 22, size)
        at += 4
    at = 0
    while True:
        at = data.find(b"PK\x01\x02", at)
        if at < 0:
            break
        name_length = struct.unpack_from("<H", data, at + 28)[0]
        if bytes(data[at + 46:at + 46 + name_length]) == name:
            struct.pack_into("<I", data, at + 24, size)
        at += 4
    open(path, "wb").write(bytes(data))

def hostile(folder):
    write(folder, "2020-01-01_00-00-00-slip.zip", [("world/../../evil.txt", b"x")])
    write(folder, "2020-01-01_00-00-01-absolute.zip", [("/tmp/velmora-evil.txt", b"x")])
    write(folder, "2020-01-01_00-00-02-drive.zip", [("C:/evil.txt", b"x")])
    write(folder, "2020-01-01_00-00-03-backslash.zip", [("world\\..\\..\\evil.txt", b"x")])
    write(folder, "2020-01-01_00-00-04-unc.zip", [("\\\\server\\share\\evil.txt", b"x")])
    write(folder, "2020-01-01_00-00-05-reserved.zip", [("world/CON.txt", b"x")])
    write(folder, "2020-01-01_00-00-06-link.zip", [], link=("world/region", "/etc"))
    write(folder, "2020-01-01_00-00-07-bomb.zip", [("world/region/r.0.0.mca", bytes(8 << 20))])
    write(folder, "2020-01-01_00-00-08-many.zip", [("world/f%d" % i, b"x") for i in range(40)])
    # Setuid bits on an entry are not carried onto the unpacked file.
    with zipfile.ZipFile(os.path.join(folder, "2020-01-01_00-00-09-modes.zip"), "w") as z:
        info = zipfile.ZipInfo("world/level.dat")
        info.create_system = 3
        info.external_attr = (stat.S_IFREG | 0o4777) << 16
        z.writestr(info, b"level")
    # A nether among entries that a dimension restore must pass over.
    with zipfile.ZipFile(os.path.join(folder, "2020-01-01_00-00-10-nether.zip"), "w") as z:
        z.writestr("world/level.dat", b"level")
        z.writestr("world/dimensions/minecraft/the_nether/region/r.0.0.mca", b"nether region")
        z.writestr("world/dimensions/minecraft/the_nether2/region/r.0.0.mca", b"not the nether")
        z.writestr("world/dimensions/minecraft/the_nether/../../../../evil.txt", b"x")
        z.writestr("world/dimensions/minecraft/the_nether/", b"")
    # A NUL inside a name, which libzip would show as a space.
    nul = os.path.join(folder, "2020-01-01_00-00-12-nul.zip")
    write(folder, "2020-01-01_00-00-12-nul.zip", [("world/aXb.txt", b"x")])
    data = open(nul, "rb").read().replace(b"aXb", b"a\0b")
    open(nul, "wb").write(data)
    # The same, with a decoy end record in the archive comment that a careless reader of the
    # central directory takes for the real one, and so never sees the NUL.
    hidden = os.path.join(folder, "2020-01-01_00-00-13-hidden.zip")
    with zipfile.ZipFile(hidden, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("world/level.dat", b"level")
        z.writestr("world/aXb.txt", b"x")
        z.comment = b"PK\x05\x06" + bytes(18) + b"xx"
    data = open(hidden, "rb").read().replace(b"aXb", b"a\0b")
    open(hidden, "wb").write(data)
    # Stored bytes changed after the archive was written: their CRC no longer matches.
    crc = os.path.join(folder, "2020-01-01_00-00-14-crc.zip")
    with zipfile.ZipFile(crc, "w", zipfile.ZIP_STORED) as z:
        z.writestr("world/level.dat", b"level")
        z.writestr("world/region/r.0.0.mca", b"chunk data here")
    data = open(crc, "rb").read().replace(b"chunk data here", b"chunk data HERE")
    open(crc, "wb").write(data)
    # An entry that declares 1 KiB and inflates to 2 MiB (its CRC is that of the 2 MiB).
    liar = os.path.join(folder, "2020-01-01_00-00-15-liar.zip")
    write(folder, "2020-01-01_00-00-15-liar.zip", [("world/region/r.0.0.mca", bytes(2 << 20))])
    declare_size(liar, b"world/region/r.0.0.mca", 1024)
    # The same nether in the older layout.
    with zipfile.ZipFile(os.path.join(folder, "2020-01-01_00-00-11-legacy.zip"), "w") as z:
        z.writestr("world/level.dat", b"level")
        z.writestr("world/DIM-1/region/r.0.0.mca", b"legacy nether region")

    # ZIP64 end records, with the older end record's entry counts left at 0xFFFF to send a
    # reader to them, as writers of archives with many entries do.
    zip64 = os.path.join(folder, "2020-01-01_00-00-15-zip64.zip")
    limit = zipfile.ZIP_FILECOUNT_LIMIT
    zipfile.ZIP_FILECOUNT_LIMIT = 0
    try:
        with zipfile.ZipFile(zip64, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("world/level.dat", b"zip64 level")
            z.writestr("world/region/r.0.0.mca", b"zip64 region")
    finally:
        zipfile.ZIP_FILECOUNT_LIMIT = limit
    data = bytearray(open(zip64, "rb").read())
    end = data.rindex(b"PK\x05\x06")
    assert data.rfind(b"PK\x06\x07", 0, end) == end - 20
    data[end + 8:end + 12] = b"\xff\xff\xff\xff"
    open(zip64, "wb").write(data)
    with zipfile.ZipFile(zip64) as z:
        assert z.testzip() is None and len(z.infolist()) == 2

if __name__ == "__main__":
    {"inspect": inspect, "hostile": hostile}[sys.argv[1]](sys.argv[2])
