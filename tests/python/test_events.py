"""Petrol-mode requests answered by a Python handler connected to a Port
object: every request kind, failures in the handler, and a handler or object
going away while requests arrive."""
import gc
import threading
import time

import pytest

import zelvo
from conftest import BAUD_115200, DRIVER_PORT, PETROL_PORT, opened, trace_text

# kind, fields the register sends, a field the handler must see (name, value),
# the handler's answer, and the reply the register decodes (its result, fields)
REQUESTS = [
    ("PayIn", {"Summ": 12345}, ("Summ", "12345"), 0, (0, {})),
    ("PayOut", {"Summ": 500}, ("Summ", "500"), 3, (3, {})),
    ("SClose", {"Summ": 1, "Number": 4}, ("Number", 4), {"Result": 0}, (0, {})),
    ("RFree", {"Quantity": 1000, "Price": 4250, "Department": 2}, ("Price", "4250"), 0, (0, {})),
    ("RCode", {"Quantity": 1000, "Code": 17}, ("Code", "17"),
     {"WareName": "АИ-95", "Price": 4250, "Department": 3, "Tax1": 1, "Tax4": 4},
     (0, {"WareName": "АИ-95", "Price": 4250, "Department": 3, "Tax1": 1, "Tax2": 0, "Tax4": 4})),
    ("RBCode", {"Quantity": 2000, "Barcode": "4601234567893"}, ("Barcode", "4601234567893"),
     {"Result": 0, "BarcodeType": 1, "WareName": "Хлеб", "Price": "3500", "Department": 1, "Weight": 250},
     (0, {"BarcodeType": 1, "WareName": "Хлеб", "Price": 3500, "Department": 1, "Weight": 250})),
    ("DFree", {"Summ": 100, "DscSign": 1}, ("DscSign", 1), 0, (0, {})),
    ("DCode", {"Code": 5, "RecSumm": 10000}, ("RecSumm", "10000"), {"DscText": "Скидка 5%", "DscSumm": 500},
     (0, {"DscText": "Скидка 5%", "DscSumm": 500})),
    ("DBCode", {"Barcode": "77", "RecSumm": 1}, ("Barcode", "77"), {"Result": 2, "DscText": "Карта", "DscSumm": "0"},
     (2, {"DscText": "Карта", "DscSumm": 0})),
    ("DQuery", {"RecSumm": 20000}, ("RecSumm", "20000"), {"DscSumm": 1000}, (0, {"DscText": "", "DscSumm": 1000})),
    ("PFree", {"PayType": 1, "Summ": 4250}, ("PayType", 1), 0, (0, {})),
    ("PQuery", {"RecSumm": 4250}, ("RecSumm", "4250"), {"PayType": 2, "PaySumm": 4250}, (0, {"PayType": 2, "PaySumm": 4250})),
    ("RClose", {"RecNum": 7, "RegType": 1}, ("RecNum", 7), {"Tax1Summ": 100, "Tax2Summ": 0, "Tax3Summ": "30", "Tax4Summ": 0},
     (0, {"Tax1Summ": 100, "Tax2Summ": 0, "Tax3Summ": 30, "Tax4Summ": 0})),
    ("RCancel", {"RecNum": 8}, ("RecNum", 8), 0, (0, {})),
]


class Handler:
    """Answers every request kind with what a test set, and keeps the requests."""

    def __init__(self, answer=None, action=None):
        self.answer = answer
        self.action = action
        self.requests = []

    def __getattr__(self, kind):
        def serve(request):
            self.requests.append((kind, request))
            if self.action:
                self.action(request)
            return self.answer

        return serve


@pytest.mark.parametrize("kind, fields, seen, answer, reply", REQUESTS, ids=[r[0] for r in REQUESTS])
def test_every_request_is_answered_by_the_handler(port, petrol_register, kind, fields, seen, answer, reply):
    handler = Handler(answer)
    with zelvo.connect(port, handler) as connection:
        assert connection.interface == "IEvents"
        port.DeviceEnabled = True
        got = petrol_register.send(kind, fields)
    assert got is not None, "unanswered"
    assert (got["Result"], {k: got["Fields"][k] for k in reply[1]}) == reply
    [(served, request)] = handler.requests
    assert served == kind
    assert getattr(request, seen[0]) == seen[1]
    assert request.Addr == 2
    assert request.Commit in (True, False)


def test_the_call_arrives_on_the_ports_event_thread(port, petrol_register):
    threads = []
    with zelvo.connect(port, Handler(0, lambda request: threads.append(threading.get_ident()))):
        port.DeviceEnabled = True
        assert petrol_register.send("PayIn", {"Summ": 1}) is not None
    assert threads and threads[0] != threading.get_ident()


@pytest.mark.parametrize("action, answer, trace", [
    (lambda request: 1 / 0, 0, "ZeroDivisionError"),
    (None, "not an answer", "must return None, an int"),
    (None, {"Price": 1, "Department": "3"}, "expected int for VT_UI1, got str"),
    (None, {"Price": 1, "Department": 256}, "256 does not fit VT_UI1"),
    (None, {"Prise": 1, "Department": 3}, "RCode has no answer 'Prise' (its answers: Result, WareName, Price, "),
    (None, {"Price": 1, "Taxes": 1}, "RCode has no answer 'Taxes'"),
    (None, {"Price": 1, "Quantity": 5}, "RCode has no answer 'Quantity'"),
    (None, {"Price": 1, 7: 0}, "RCode has no answer 7"),
], ids=["raises", "bad-return", "bad-type", "overflow", "typo", "unknown", "request-field", "not-a-name"])
def test_a_failing_handler_leaves_the_request_unanswered(port, petrol_register, action, answer, trace):
    with zelvo.connect(port, Handler(answer, action)):
        port.DeviceEnabled = True
        # Long enough that a busy machine's handler fails within it: a resent
        # request would be answered as a repeat.
        assert petrol_register.send("RCode", {"Code": 1}, timeout_ms=1000, repeat=1) is None
        # The trace line may follow the register's giving up.
        deadline = time.monotonic() + 5
        while trace not in trace_text() and time.monotonic() < deadline:
            time.sleep(0.01)
        assert "the Python handler of RCode failed" in trace_text()
        assert trace in trace_text()
        # The line and the connection go on.
        port.DeviceEnabled = False


def test_a_handler_without_the_method_leaves_the_request_unanswered(port, petrol_register):
    class OnlyPayIn:
        def PayIn(self, request):
            return 0

    with zelvo.connect(port, OnlyPayIn()):
        port.DeviceEnabled = True
        assert petrol_register.send("PayOut", {"Summ": 1}, timeout_ms=300, repeat=1) is None
        assert petrol_register.send("PayIn", {"Summ": 1})["Result"] == 0


def test_a_handler_may_disconnect_inside_its_own_call(port, petrol_register):
    connection = None
    handler = Handler(0, lambda request: connection.disconnect())
    connection = zelvo.connect(port, handler)
    port.DeviceEnabled = True
    first = petrol_register.send("PayIn", {"Summ": 1})
    assert first is not None and first["Result"] == 0
    assert not connection.connected
    petrol_register.send("PayIn", {"Summ": 2}, timeout_ms=300, repeat=1)
    assert len(handler.requests) == 1


def test_dropping_the_objects_while_requests_arrive(petrol_register):
    port = zelvo.Dispatch("Addin.Port")
    port.PortNumber = PETROL_PORT
    port.BaudRate = BAUD_115200
    handler = Handler(0)
    connection = zelvo.connect(port, handler)
    port.DeviceEnabled = True
    assert petrol_register.send("PayIn", {"Summ": 1}) is not None

    def keep_sending():
        for _ in range(10):
            petrol_register.send("PayIn", {"Summ": 3}, timeout_ms=100, repeat=1)

    sender = threading.Thread(target=keep_sending)
    sender.start()
    del port
    del connection
    gc.collect()
    sender.join(60)
    assert not sender.is_alive()
    # The port was closed with its object: another one can open it.
    for again in opened("Addin.Port", PETROL_PORT, DeviceEnabled=True):
        assert again.DeviceEnabled


def test_search_replies_reach_a_handler_connected_to_the_driver_object(driver):
    found = []
    answered = threading.Event()

    class Finder:
        def DeviceFound(self, request):
            found.append((request.PortNumber, request.BaudRate, request.Addr, request.Fuel))
            answered.set()

    with zelvo.connect(driver, Finder()) as connection:
        assert connection.interface == "ISearchEvent"
        assert driver.Search() == 0
        assert answered.wait(10)
    assert found[0] == (DRIVER_PORT, BAUD_115200, 2, False)
