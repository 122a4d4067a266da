"""Late binding: values both ways, checks before the call, arguments by name,
sub-objects, failures and the type information."""
import datetime
import os
from decimal import Decimal

import pytest

import zelvo

# (value, what comes back through Echo, a VARIANT in and out)
ROUND_TRIPS = [
    (0, 0),
    (-1, -1),
    (2**31 - 1, 2**31 - 1),
    (2**31, 2**31),  # VT_I8 from here
    (-(2**63), -(2**63)),
    (2**64 - 1, 2**64 - 1),  # VT_UI8
    (1.5, 1.5),
    (-0.0, -0.0),
    (True, True),
    (False, False),
    ("", ""),
    ("Касса №1", "Касса №1"),
    ("\U0001F600 ok", "\U0001F600 ok"),
    (datetime.datetime(2026, 12, 18, 10, 20, 30, 125000), datetime.datetime(2026, 12, 18, 10, 20, 30, 125000)),
    (datetime.date(1899, 12, 30), datetime.datetime(1899, 12, 30)),
    (Decimal("12.34"), Decimal("12.34")),
    (Decimal("-0.0001"), Decimal("-0.0001")),
    (7, 7),
    (None, None),
    ([1, "два", [2.5, None]], [1, "два", [2.5, None]]),
    ((), []),
]


@pytest.mark.parametrize("value, expected", ROUND_TRIPS, ids=[repr(v) for v, _ in ROUND_TRIPS])
def test_values_round_trip(calc, value, expected):
    back = calc.Echo(value)
    assert back == expected
    assert type(back) is type(expected)


REFUSED = [
    (2**64, OverflowError),
    (-(2**63) - 1, OverflowError),
    (Decimal("1e20"), OverflowError),
    (Decimal("0.00001"), ValueError),
    (b"bytes", TypeError),
    (object(), TypeError),
    ({"a": 1}, TypeError),
]


@pytest.mark.parametrize("value, error", REFUSED, ids=[repr(v) for v, _ in REFUSED])
def test_values_that_do_not_fit_are_refused(calc, value, error):
    with pytest.raises(error):
        calc.Echo(value)


def nested(depth):
    value = []
    for _ in range(depth):
        value = [value]
    return value


def test_lists_nested_past_the_recursion_limit_are_refused(calc):
    looped = []
    looped.append(looped)
    for value in [looped, nested(100000)]:
        with pytest.raises(RecursionError):
            calc.Echo(value)
    assert calc.Echo(nested(50)) == nested(50)


def test_declared_types_are_checked_before_the_call(calc):
    # Describe(X: double, When: date, Flag: bool, Money: currency, Text: str)
    ok = calc.Describe(2.5, datetime.datetime(1900, 1, 1, 12), True, Decimal("1.5"), "x")
    assert ok == "2.5000|2.5000|-1|15000|x"
    for bad, error in [
        (("2.5", datetime.datetime(1900, 1, 1), True, 1, "x"), TypeError),
        ((2.5, "1900-01-01", True, 1, "x"), TypeError),
        ((2.5, datetime.datetime(1900, 1, 1), True, 1, 5), TypeError),
        ((2.5, datetime.datetime(1900, 1, 1), True, Decimal(2**62), "x"), OverflowError),
    ]:
        with pytest.raises(error):
            calc.Describe(*bad)
    calc.Value = 2**31 - 1
    for bad, error in [(2**31, OverflowError), (1.0, TypeError), ("1", TypeError)]:
        with pytest.raises(error):
            calc.Value = bad
    assert calc.Value == 2**31 - 1


def test_arguments_by_position_and_by_name(calc):
    assert calc.Add(2, 3) == 5
    assert calc.Add(B=3, A=2) == 5
    assert calc.add(2, b=3) == 5  # names in any case, as automation has them
    for args, kwargs in [((1,), {}), ((1, 2, 3), {}), ((1,), {"A": 1}), ((), {"A": 1, "C": 2})]:
        with pytest.raises(TypeError):
            calc.Add(*args, **kwargs)


def test_out_parameters_come_back_after_the_result(calc):
    assert calc.Split(7.25) == (None, 7, "0.25")
    for args, kwargs in [((7.25, 3), {}), ((7.25,), {"Whole": 3})]:
        with pytest.raises(TypeError, match="takes no value"):
            calc.Split(*args, **kwargs)


def test_an_aware_datetime_goes_as_the_local_time_it_is(calc):
    instant = datetime.datetime(2020, 1, 1, 12, tzinfo=datetime.timezone(datetime.timedelta(hours=5)))
    assert calc.Echo(instant) == instant.astimezone().replace(tzinfo=None)


def test_ansi_gives_the_bytes_a_text_carries():
    assert zelvo.ansi("Касса \x98") == "Касса ".encode("cp1251") + b"\x98"
    for text in ["\u20ac\u4e2d", "\ud800"]:
        with pytest.raises(ValueError):
            zelvo.ansi(text)


def test_sub_objects_are_objects_and_keep_their_identity(calc):
    note = calc.Note
    assert isinstance(note, zelvo.Dispatch)
    note.Text = "Заметка"
    assert calc.Note.Text == "Заметка"
    assert calc.Note == note
    assert calc.Note != calc
    assert calc.Echo(note) == note


def test_a_failure_raises_com_error_with_the_error_information(calc):
    with pytest.raises(zelvo.ComError) as caught:
        calc.Fail("Порт недоступен")
    error = caught.value
    assert error.description == "Порт недоступен"
    assert error.source == "Sample.Calc"
    assert error.hresult == 0x80004005
    assert error.member == "Fail"
    assert "Порт недоступен" in str(error)


def test_unknown_and_read_only_members(calc):
    with pytest.raises(AttributeError):
        calc.NoSuchMember
    with pytest.raises(AttributeError):
        calc.Note.Kind = 3
    with pytest.raises(AttributeError):
        calc.NoSuchMember = 1


def test_attribute_access_by_name(calc):
    # Any case finds a member; a method comes bound to its object.
    assert calc.add(2, 3) == calc.ADD(2, 3) == 5
    assert repr(calc.Add) == f"<zelvo method {calc._obj.interface_name()}.Add>"
    assert calc.value == calc.Value
    # What the object lacks is an AttributeError with the object's words,
    # so hasattr and getattr's default work; a dunder is never a member.
    for name, text in [("NoSuchMember", " has no member 'NoSuchMember'"), ("_private", " has no member '_private'"),
                       ("__length_hint__", "__length_hint__")]:
        with pytest.raises(AttributeError) as caught:
            getattr(calc, name)
        assert str(caught.value).endswith(text)
        assert not hasattr(calc, name)
        assert getattr(calc, name, 7) == 7
    with pytest.raises(AttributeError, match="^Kind is read-only$"):
        calc.Note.Kind = 3
    with pytest.raises(AttributeError, match="has no member '_obj'"):
        calc._obj = 1
    assert isinstance(calc._obj, zelvo._zelvo.Object)
    assert repr(calc).startswith("<zelvo.Dispatch ")
    assert {calc.Note: 1}[calc.Note] == 1
    assert calc != 1 and not (calc == "calc")

    class Named(zelvo.Dispatch):
        label = "mine"

    mine = Named("Sample.Calc")
    assert (mine.label, mine.Add(1, 1)) == ("mine", 2)


def test_members_and_help_strings_from_the_type_information(calc):
    names = dir(calc)
    assert {"Add", "Echo", "Note", "Value", "Stamp"} <= set(names)
    assert "QueryInterface" not in names
    assert calc.Add.__doc__.startswith("Add(A: VT_I4, B: VT_I4) -> VT_I4")
    assert "Сумма двух чисел" in calc.Add.__doc__
    assert "Stamp: VT_DATE [read-only]" in zelvo.describe(calc)
    assert calc.Stamp == datetime.datetime(2008, 2, 29, 12, 30)


def registered_class_id(prog_id):
    """The class id the store gives a program identifier."""
    with open(os.environ["ZELVO_REGISTRY"], encoding="utf-8") as store:
        lines = store.read().splitlines()
    key = lines.index(f"[HKEY_CURRENT_USER\\Software\\Classes\\{prog_id}\\CLSID]")
    return lines[key + 1].split("=", 1)[1].strip('"')


def test_creation_by_class_id_and_unknown_classes():
    by_id = zelvo.Dispatch(registered_class_id("Addin.Zelvo"))
    assert by_id.Version == zelvo.Dispatch("Addin.Zelvo").Version
    for name, hresult in [("No.Such.Class", 0x800401F3), ("{00000000-0000-0000-0000-00000000BEEF}", 0x80040154)]:
        with pytest.raises(zelvo.ComError) as caught:
            zelvo.Dispatch(name)
        assert caught.value.hresult == hresult
