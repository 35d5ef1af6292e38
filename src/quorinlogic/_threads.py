"""How many worker threads a batch gets: the one rule for every batch of
the package."""

import numbers
import os

from ._library import native

# Rows per thread below which another thread costs more than it saves.
ROWS_PER_THREAD = 2048
# Rows a worker takes at a time: the native module's block.
BLOCK_ROWS = native.block_rows


def usable_cores():
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def workers(function, threads, rows):
    """The workers for `rows` rows: `threads` (None: the usable cores, fewer
    for small batches), never more than there are blocks of rows."""
    blocks = max(1, -(-rows // BLOCK_ROWS))
    if threads is None:
        return max(1, min(usable_cores(), rows // ROWS_PER_THREAD, blocks))
    if not isinstance(threads, numbers.Integral) or isinstance(threads, bool):
        raise TypeError(f"{function}() argument 'threads' must be an int or None, not {type(threads).__name__}")
    if threads < 1:
        raise ValueError(f"{function}() argument 'threads' must be at least 1, not {threads}")
    # More workers than blocks would have nothing to do.
    return int(min(threads, blocks))
