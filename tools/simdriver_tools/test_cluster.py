"""What the Dask driver adds up from the chunks' batches: rows in chunks, runs and failures, warnings."""
from simdriver_tools import cluster


def test_chunks_cover_every_row_once_in_order():
    for rows, size in [(list(range(10)), 3), (list(range(9)), 3), (list(range(1)), 4)]:
        chunks = cluster.chunked(rows, size)
        assert [r for c in chunks for r in c] == rows
        assert all(len(c) == size for c in chunks[:-1]) and 0 < len(chunks[-1]) <= size
    assert cluster.chunked([], 3) == [[]]


def test_run_counts_are_the_batchs_stated_line():
    err = b"warning-count 2 0 x.vals line 3: something\nrun-count 20 3\nsimdriver-batch: 3 of 20 runs failed\n"
    assert cluster.run_counts(err) == (20, 3)
    # The sentence alone is no protocol.
    assert cluster.run_counts(b"simdriver-batch: 3 of 20 runs failed\n") is None


def test_warnings_add_up_over_chunks_as_one_batch_prints_them():
    counts = {}
    cluster.add_warning_counts(b"warning-count 2 0 run warning\nwarning-count 4 1 base warning\n", counts)
    cluster.add_warning_counts(b"warning-count 1 0 run warning\nwarning-count 6 1 base warning\n", counts)
    assert cluster.warning_lines(counts, 10) == [b"run warning (in 3 of 10 runs)\n", b"base warning\n"]
    cluster.add_warning_counts(b"warning-count 7 0 run warning\n", counts)
    assert cluster.warning_lines(counts, 10)[0] == b"run warning\n"
