"""The driver object from Python against the emulated register."""
import datetime
import json
from decimal import Decimal

import pytest

import zelvo


def test_state_and_its_properties(driver, register):
    expected = json.loads(register.state())
    state = driver.ECRState
    assert state.Read() == 0
    assert driver.ResultDescription == "Ошибок нет"
    assert state.Operator == expected["operator"]
    assert isinstance(state.ECRDate, datetime.datetime)
    state2 = driver.ECRState2
    assert state2.Read() == 0
    assert (state2.ECRDay, state2.ECRMonth) == (state.ECRDate.day, state.ECRDate.month)


def test_money_register_is_a_decimal(driver, register):
    hundredths = json.loads(register.state())["moneyRegisters"][1]
    cash = driver.CashRegister
    assert cash.Read(RegisterID=1) == 0
    assert cash.Value == Decimal(hundredths) / 100
    assert isinstance(cash.Value, Decimal)


def test_result_codes_stay_readable_while_exceptions_are_handled(driver):
    driver.HandleExceptions = True
    driver.ECRAddress = 999  # outside 2..255: refused by the driver, not by Python
    assert driver.ResultCode != 0
    description = driver.ResultDescription
    driver.HandleExceptions = False
    with pytest.raises(zelvo.ComError) as caught:
        driver.ECRAddress = 999
    assert caught.value.description == description
    assert caught.value.source == "Addin.Zelvo"


def test_a_value_that_does_not_fit_never_reaches_the_driver(driver):
    driver.ECRAddress = 2
    with pytest.raises(OverflowError):
        driver.ECRAddress = 2**32
    with pytest.raises(TypeError):
        driver.CurrentDeviceName = 17
    assert driver.ECRAddress == 2
    assert driver.ResultCode == 0
