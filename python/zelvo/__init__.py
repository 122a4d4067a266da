"""The Zelvo driver from Python, late-bound like any automation client.

    import zelvo
    drv = zelvo.Dispatch("Addin.Zelvo")
    drv.PortNumber = 1
    drv.DeviceEnabled = True
    state = drv.ECRState
    if state.Read() == 0:
        print(state.Operator, state.ECRDate)

Members are found by name (any case) in the object's type information and
called through IDispatch; values convert both ways (int, float, bool, str,
datetime for dates, decimal.Decimal for money, None, lists for arrays).
"""

from ._error import ComError
from . import _zelvo

__all__ = ["ComError", "Connection", "Dispatch", "ansi", "connect", "describe"]

Connection = _zelvo.Connection


class Method:
    """A method of an automation object, bound to it."""

    def __init__(self, obj, name):
        self._obj = obj
        self.__name__ = name

    @property
    def __doc__(self):
        # Built when asked for: a method is bound on every call.
        return self._obj.help(self.__name__)

    def __call__(self, *args, **kwargs):
        return self._obj.call(self.__name__, args, kwargs)

    def __repr__(self):
        return f"<zelvo method {self._obj.interface_name()}.{self.__name__}>"


# An automation object: its attributes are the object's members, looked up
# by the native type itself.
Dispatch = _zelvo.Dispatch


def describe(obj, member=""):
    """The help text of an object's interface (its members with their types
    and help strings), or of one member."""
    return obj._obj.help(member)


def connect(source, handler):
    """Connects handler to the events of source (IEvents of a Port object,
    ISearchEvent of the driver object) and returns the connection; it
    disconnects with disconnect(), when used as a context manager, or when
    it is dropped."""
    return _zelvo.connect(source, handler)


def ansi(text):
    """The bytes a text of the driver carries, one character a byte in the
    register's code page (Windows-1251): a dump block's Data, for one."""
    return _zelvo.ansi(text)
