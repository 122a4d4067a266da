"""The exception of a failed automation call."""


class ComError(Exception):
    """A call into an automation object failed.

    hresult is the failure code (an unsigned 32-bit number, as Windows prints
    it), description and source come from the object's error information,
    member names the member called.
    """

    def __init__(self, hresult, description, source="", member=""):
        super().__init__(hresult, description, source, member)
        self.hresult = hresult
        self.description = description
        self.source = source
        self.member = member

    def __str__(self):
        where = f"{self.member}: " if self.member else ""
        return f"{where}{self.description} (0x{self.hresult:08X})"
