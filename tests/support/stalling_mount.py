#!/usr/bin/python3
# A read-only view of a folder through FUSE whose opens of chosen files
# stall, as on a stalled network mount or a disk that spins up: the open()
# of the caller waits in the kernel until this server answers.
#
# usage: stalling_mount.py SOURCE MOUNTPOINT CONTROL
#
# While CONTROL/stall-NAME holds a number of seconds, each open of a file
# named NAME appends a line to CONTROL/opening-NAME, waits that long, then
# appends one to CONTROL/opened-NAME and answers. Runs until unmounted.
# Needs Debian's python3-fusepy (libfuse2) and /dev/fuse.
import errno
import os
import sys
import time

from fusepy import FUSE, FuseOSError, Operations


class StallingView(Operations):
    def __init__(self, source, control):
        self.source = source
        self.control = control

    def _real(self, path):
        return os.path.join(self.source, path.lstrip('/'))

    def _note(self, what, name):
        with open(os.path.join(self.control, what + '-' + name), 'a') as marker:
            marker.write('%f\n' % time.monotonic())

    def getattr(self, path, fh=None):
        try:
            st = os.lstat(self._real(path))
        except OSError as e:
            raise FuseOSError(e.errno)
        return {key: getattr(st, key) for key in
                ('st_mode', 'st_size', 'st_nlink', 'st_uid', 'st_gid', 'st_atime', 'st_mtime', 'st_ctime')}

    def readdir(self, path, fh):
        try:
            return ['.', '..'] + os.listdir(self._real(path))
        except OSError as e:
            raise FuseOSError(e.errno)

    def open(self, path, flags):
        if flags & (os.O_WRONLY | os.O_RDWR):
            raise FuseOSError(errno.EROFS)
        name = os.path.basename(path)
        try:
            with open(os.path.join(self.control, 'stall-' + name)) as stall:
                seconds = float(stall.read().strip() or 0)
        except (OSError, ValueError):
            seconds = 0.0
        if seconds > 0:
            self._note('opening', name)
            time.sleep(seconds)
        try:
            fd = os.open(self._real(path), os.O_RDONLY)
        except OSError as e:
            raise FuseOSError(e.errno)
        if seconds > 0:
            self._note('opened', name)
        return fd

    def read(self, path, size, offset, fh):
        return os.pread(fh, size, offset)

    def release(self, path, fh):
        os.close(fh)
        return 0


if __name__ == '__main__':
    if len(sys.argv) != 4:
        sys.exit('usage: stalling_mount.py SOURCE MOUNTPOINT CONTROL')
    FUSE(StallingView(sys.argv[1], sys.argv[3]), sys.argv[2], foreground=True, ro=True, nothreads=False)
