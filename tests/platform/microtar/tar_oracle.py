"""Python's tarfile as a second writer and reader of the tar reader's oracle tests.

  tar_oracle.py make SRC_DIR ARCHIVE NAME...   ustar archive of the named entries of SRC_DIR
  tar_oracle.py list ARCHIVE                   one line per member: hex(name) type size mode
                                               mtime hex(linkname)|- uid gid
"""
import os
import sys
import tarfile


def make(src, archive, names):
    with tarfile.open(archive, "w", format=tarfile.USTAR_FORMAT) as tar:
        for name in names:
            tar.add(os.path.join(src, name), arcname=name)


def hex_text(text):
    return text.encode("utf-8", "surrogateescape").hex() or "-"


def listing(archive):
    with tarfile.open(archive, "r") as tar:
        for member in tar.getmembers():
            print(hex_text(member.name), member.type.decode(), member.size, member.mode,
                  int(member.mtime), hex_text(member.linkname), member.uid, member.gid)


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2], sys.argv[3], sys.argv[4:])
    elif sys.argv[1] == "list":
        listing(sys.argv[2])
    else:
        sys.exit("unknown command " + sys.argv[1])
