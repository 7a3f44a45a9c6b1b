"""A recording's or a capture's file, in the recorder's format: made under a new name only (never
over an existing file, never through a link, even in a folder others may write), and cut back to
its last whole line when a write fails."""

import datetime
import os

from kodrun_voka.plot import HEADERS

CSV_HEADER = next(line for line, (separator, unit) in HEADERS.items() if separator == "," and unit == "counts")
NAMES_TRIED = 1000
# A new file only, made here: an existing name (a link included, even a dangling one) is not used.
_NEW_FILE = os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_NOFOLLOW", 0) | getattr(os, "O_CLOEXEC", 0)


class FileProblem(Exception):
    """A file that could not be made or written: `path` and why."""

    def __init__(self, path, why):
        super().__init__("%s: %s" % (path, why))
        self.path = path


def _new_file(folder, kind):
    """(path, descriptor) of a new file in `folder`: kind-YYYYmmdd-HHMMSS.csv, with a number
    where that name is taken."""
    stamp = datetime.datetime.now().strftime("%Y%m%d-%H%M%S")
    for number in range(NAMES_TRIED):
        path = os.path.join(folder, "%s-%s%s.csv" % (kind, stamp, "" if number == 0 else "-%d" % number))
        try:
            return path, os.open(path, _NEW_FILE, 0o666)
        except FileExistsError:
            continue
        except OSError as error:
            raise FileProblem(path, error.strerror or error)
    raise FileProblem(os.path.join(folder, "%s-%s.csv" % (kind, stamp)),
                      "it and the next %d names are taken" % (NAMES_TRIED - 1))


class CsvFile:
    """The recorder's header, then one line a sample: the time (from the recording's first
    sample, or its trigger) to the microsecond, counts. Each write goes out at once (a crash of
    the view loses at most the batch in hand); a failed one raises FileProblem and leaves the
    file at its last whole line."""

    def __init__(self, folder, kind, metadata=None):
        """`metadata`: a function of the first sample's time that answers the lines to go before
        the column names (None: none); they are written with the first samples."""
        self.path, self._descriptor = _new_file(folder, kind)
        self.name = os.path.basename(self.path)
        self.samples = 0
        self._whole = 0  # bytes of whole lines in the file
        self._metadata = metadata
        try:
            if metadata is None:
                self._append((CSV_HEADER + "\n").encode("ascii"))
        except FileProblem:
            self.abandon()
            raise

    def write(self, times, input0, input1):
        lines = ["%.6f,%d,%d\n" % (0.0 if abs(t) < 5e-7 else t, a, b) for t, a, b in zip(times, input0, input1)]
        if self._metadata is not None and self.samples == 0 and len(lines):
            lines.insert(0, self._metadata(float(times[0])) + CSV_HEADER + "\n")
        self._append("".join(lines).encode("utf-8"))
        self.samples += len(lines)

    def close(self):
        """Synced and closed; FileProblem where the data may not all be on the disk."""
        descriptor, self._descriptor = self._descriptor, None
        try:
            os.fsync(descriptor)
        except OSError as error:
            raise FileProblem(self.path, error.strerror or error)
        finally:
            os.close(descriptor)

    def abandon(self):
        """Closed after a failure, as it stands."""
        descriptor, self._descriptor = self._descriptor, None
        if descriptor is not None:
            os.close(descriptor)

    def _append(self, data):
        written = 0
        rest = memoryview(data)
        try:
            while written < len(data):
                written += os.write(self._descriptor, rest[written:])
        except OSError as error:
            if written:
                try:
                    os.ftruncate(self._descriptor, self._whole)
                except OSError:
                    pass
            raise FileProblem(self.path, error.strerror or error)
        self._whole += len(data)


def save_csv(folder, kind, times, input0, input1, metadata=None):
    """A whole CSV file of the samples; answers its name, or raises FileProblem (what could be
    written stays, cut back to its last whole line)."""
    saved = CsvFile(folder, kind, metadata)
    try:
        saved.write(times, input0, input1)
    except FileProblem:
        saved.abandon()
        raise
    saved.close()
    return saved.name
