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

# What an object's attribute look-up gives for a method, which is bound here.
_METHOD = object()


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


class Dispatch:
    """An automation object created by program identifier or "{class id}"
    text, or one that another object handed out."""

    __slots__ = ("_obj",)

    def __init__(self, what):
        obj = what if isinstance(what, _zelvo.Object) else _zelvo.create(str(what))
        object.__setattr__(self, "_obj", obj)

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)
        value = self._obj.attribute(name, _METHOD)
        return Method(self._obj, name) if value is _METHOD else value

    def __setattr__(self, name, value):
        self._obj.put(name, value)

    def __dir__(self):
        return self._obj.names()

    def __eq__(self, other):
        return isinstance(other, Dispatch) and self._obj.identity() == other._obj.identity()

    def __hash__(self):
        return hash(self._obj.identity())

    def __repr__(self):
        return f"<zelvo.Dispatch {self._obj.interface_name()}>"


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
