#!/usr/bin/python3
# A view of a folder through FUSE whose opens of chosen files stall, as on a
# stalled network mount or a disk that spins up: the open() of the caller
# waits in the kernel until this server answers. Read-only, or with
# "writable" a folder that files are also created, written, renamed and
# removed in (and folders made in).
#
# usage: stalling_mount.py SOURCE MOUNTPOINT CONTROL [writable]
#
# While CONTROL/stall-NAME holds a number of seconds, each open (or
# creation) of a file whose name NAME matches (a shell pattern: * and ?)
# appends a line to CONTROL/opening-NAME, waits that long, then appends one
# to CONTROL/opened-NAME and answers. Runs until unmounted.
# Needs Debian's python3-fusepy (libfuse2) and /dev/fuse.
import errno
import fnmatch
import os
import sys
import time

from fusepy import FUSE, FuseOSError, Operations


class StallingView(Operations):
    def __init__(self, source, control, writable):
        self.source = source
        self.control = control
        self.writable = writable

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

    def _stall(self, path):
        # The first stall whose pattern the file's name matches: its
        # pattern and seconds.
        name = os.path.basename(path)
        try:
            stalls = sorted(f for f in os.listdir(self.control) if f.startswith('stall-'))
        except OSError:
            stalls = []
        for stall in stalls:
            pattern = stall[len('stall-'):]
            if not fnmatch.fnmatchcase(name, pattern):
                continue
            try:
                with open(os.path.join(self.control, stall)) as held:
                    seconds = float(held.read().strip() or 0)
            except (OSError, ValueError):
                seconds = 0.0
            if seconds > 0:
                return pattern, seconds
        return None, 0.0

    def _opened(self, path, opener):
        pattern, seconds = self._stall(path)
        if seconds > 0:
            self._note('opening', pattern)
            time.sleep(seconds)
        try:
            fd = opener()
        except OSError as e:
            raise FuseOSError(e.errno)
        if seconds > 0:
            self._note('opened', pattern)
        return fd

    def _written(self, call, *arguments):
        if not self.writable:
            raise FuseOSError(errno.EROFS)
        try:
            return call(*arguments)
        except OSError as e:
            raise FuseOSError(e.errno)

    def open(self, path, flags):
        if flags & (os.O_WRONLY | os.O_RDWR) and not self.writable:
            raise FuseOSError(errno.EROFS)
        mode = flags & (os.O_WRONLY | os.O_RDWR | os.O_APPEND | os.O_TRUNC) if self.writable else os.O_RDONLY
        return self._opened(path, lambda: os.open(self._real(path), mode))

    def create(self, path, mode, fi=None):
        if not self.writable:
            raise FuseOSError(errno.EROFS)
        return self._opened(path, lambda: os.open(self._real(path), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode))

    def read(self, path, size, offset, fh):
        return os.pread(fh, size, offset)

    def write(self, path, data, offset, fh):
        return self._written(os.pwrite, fh, data, offset)

    def truncate(self, path, length, fh=None):
        return self._written(os.truncate, self._real(path), length)

    def flush(self, path, fh):
        return 0

    def fsync(self, path, datasync, fh):
        return self._written(os.fsync, fh)

    def rename(self, old, new):
        return self._written(os.rename, self._real(old), self._real(new))

    def unlink(self, path):
        return self._written(os.unlink, self._real(path))

    def mkdir(self, path, mode):
        return self._written(os.mkdir, self._real(path), mode)

    def rmdir(self, path):
        return self._written(os.rmdir, self._real(path))

    def chmod(self, path, mode):
        return self._written(os.chmod, self._real(path), mode)

    def utimens(self, path, times=None):
        return self._written(os.utime, self._real(path), times)

    def release(self, path, fh):
        os.close(fh)
        return 0


if __name__ == '__main__':
    if len(sys.argv) not in (4, 5) or (len(sys.argv) == 5 and sys.argv[4] != 'writable'):
        sys.exit('usage: stalling_mount.py SOURCE MOUNTPOINT CONTROL [writable]')
    writable = len(sys.argv) == 5
    FUSE(StallingView(sys.argv[1], sys.argv[3], writable), sys.argv[2], foreground=True, ro=not writable,
         nothreads=False)
