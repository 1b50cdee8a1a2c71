"""Reading the programs' tables: records that span lines, merged spans, C's number spellings."""
import math

from simdriver_tools import tables


def test_records_keep_each_rows_text_and_skip_comment_lines():
    text = ('# tolerances\nrun,output,message\n'
            'a,MnPo,ok\n'
            'b,MnPo,"stopped at t = 3, because\nof a ""blow-up"""\n'
            '# partial: 2 of 3 runs\n'
            'c,G,\n')
    got = tables.records(text)
    assert [first for first, _ in got] == ["run", "a", "b", "c"]
    assert got[2][1] == 'b,MnPo,"stopped at t = 3, because\nof a ""blow-up"""\n'
    assert "".join(r for _, r in got[1:]) == text.split("\n", 2)[2].replace("# partial: 2 of 3 runs\n", "")


def test_spans_merge_touching_rows_only():
    rows = [{"start_h": a, "end_h": b, "dark": d} for a, b, d in
            [("0", "12", "no"), ("12", "24", "yes"), ("24", "30", "yes"), ("30", "36", "no"), ("36", "40", "yes")]]
    assert tables.spans(rows, "dark") == [(12.0, 30.0), (36.0, 40.0)]
    assert tables.spans(rows, "dark", "no") == [(0.0, 12.0), (30.0, 36.0)]


def test_numbers_as_c_writes_them():
    cases = [("", None), (" 2.5 ", 2.5), ("-nan", math.nan), ("inf", math.inf), ("-inf", -math.inf), ("x", math.nan)]
    for text, want in cases:
        got = tables.number(text)
        assert (got is None and want is None) or (math.isnan(want) and math.isnan(got)) or got == want, text
