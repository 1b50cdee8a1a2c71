"""The progress bar's and lines' arithmetic."""
import io

from simdriver_tools import progress


def test_bar_fills_in_proportion_rounding_down():
    assert [progress.bar(d, 7).count("#") for d in (0, 1, 3, 6, 7)] == [0, 4, 12, 25, 30]
    assert all(len(progress.bar(d, 7)) == progress.WIDTH for d in range(8))


def test_lines_come_once_per_tenth_reached():
    stream = io.StringIO()
    p = progress.Progress(30, "chunks", prefix="t", stream=stream)
    for done in range(1, 31):
        p.show(done)
    lines = stream.getvalue().splitlines()
    assert [line.split()[1] for line in lines] == [str(3 * k) for k in range(1, 11)]
    assert lines[-1] == "t: 30 of 30 chunks done (100%)"
    quiet = io.StringIO()
    progress.Progress(30, "steps", prefix="t", stream=quiet, lines_when_piped=False).show(30)
    assert quiet.getvalue() == ""
