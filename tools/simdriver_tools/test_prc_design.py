"""simdriver-prc's design of the experiment: where the pulses go, when each run is read, how the
curve is cut at the fold. (Its shifts and CTs are simdriver-batch's.)"""
import importlib.util
import os

spec = importlib.util.spec_from_file_location("prc", os.path.join(os.path.dirname(__file__), os.pardir, "prc.py"))
prc = importlib.util.module_from_spec(spec)
spec.loader.exec_module(prc)


def test_pulses_spread_over_the_cycle_after_the_free_ones():
    for free in (1, 10):
        starts = prc.pulse_starts(240.0, 24.5, 7, free)
        assert starts[0] == 240.0 + free * 24.5
        assert abs(starts[-1] + 24.5 / 7 - (240.0 + (free + 1) * 24.5)) < 1e-12
        assert all(abs((b - a) - 24.5 / 7) < 1e-12 for a, b in zip(starts, starts[1:]))


def test_after_auto_doubles_up_to_the_bound():
    cases = [(("auto", 40), [5, 10, 20, 40]), (("auto", 30), [5, 10, 20, 30]), (("auto", 5), [5]),
             (("auto", 3), [3]), (("auto", 6), [5, 6]), ((2, 40), [2])]
    for (after, bound), want in cases:
        assert prc.after_steps(after, bound) == want, (after, bound)


def test_a_run_lasts_one_cycle_past_the_cycles_it_is_read_over():
    release, pulse_end, tau0 = 240.0, 265.5, 24.2
    assert abs(release + prc.dark_after_release(release, pulse_end, 5, tau0) - (pulse_end + 6 * tau0)) < 1e-12


def test_the_curve_breaks_at_the_fold_only():
    points = [(21.0, 10.9), (3.0, 0.2), (19.0, -4.8), (1.0, 2.4), (9.0, -2.5)]
    assert prc.curve_segments(points, 24.0) == [[(1.0, 2.4), (3.0, 0.2), (9.0, -2.5), (19.0, -4.8)], [(21.0, 10.9)]]
