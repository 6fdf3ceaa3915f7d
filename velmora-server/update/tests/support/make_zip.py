#!/usr/bin/env python3
"""Writes a zip archive with Python's zipfile: make_zip.py OUT NAME=TEXT ... ; a NAME ending
in "@" becomes a symbolic link entry whose target is TEXT."""

import sys
import zipfile

with zipfile.ZipFile(sys.argv[1], "w") as archive:
    for item in sys.argv[2:]:
        name, text = item.split("=", 1)
        if name.endswith("@"):
            info = zipfile.ZipInfo(name[:-1])
            info.create_system = 3
            info.external_attr = (0o120777 << 16)
            archive.writestr(info, text)
        else:
            archive.writestr(name, text)
