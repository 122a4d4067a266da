"""python3 -m zelvo register | unregister: registers the driver that came with
the package (beside this file) for the current user, in the user's registry
store, as zelvo-regsvr does; a machine-wide registration stays below it."""
import ctypes
import os
import sys

DRIVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "libZelvoDrv.so.1")
ENTRIES = {"register": "DllRegisterServer", "unregister": "DllUnregisterServer"}


def main(argv):
    if len(argv) != 1 or argv[0] not in ENTRIES:
        print("usage: python3 -m zelvo register|unregister", file=sys.stderr)
        return 1
    if not os.path.exists(DRIVER):
        print(f"zelvo: this installation has no driver of its own ({DRIVER}); "
              "register the system's with zelvo-regsvr", file=sys.stderr)
        return 3
    entry = getattr(ctypes.CDLL(DRIVER, mode=os.RTLD_NOW | os.RTLD_LOCAL), ENTRIES[argv[0]])
    entry.restype = ctypes.c_int32
    hr = entry() & 0xFFFFFFFF
    if hr != 0:
        print(f"zelvo: {ENTRIES[argv[0]]} in '{DRIVER}' failed with error 0x{hr:08X}", file=sys.stderr)
        return 4
    print(f"{ENTRIES[argv[0]]} in '{DRIVER}' succeeded")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
