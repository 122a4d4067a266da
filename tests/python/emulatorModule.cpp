// The register emulator inside the test process, for the Python package's
// tests: a register on a pseudo-terminal bound as a COM port in the process's
// registry store, petrol-mode requests sent on demand and their decoded
// replies handed back.
#include <pybind11/pybind11.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "emulator/Emulator.h"

namespace py = pybind11;

namespace {

// Converts by way of text: the value is dumped and parsed again by Python's json module. It
// creates Python objects, so the caller must hold the GIL.
py::object FromJson(const nlohmann::json& value) {
  return py::module_::import("json").attr("loads")(value.dump());
}

// Owns one emulator with a single register, added under number 2 before Start; State and Send
// address it by that number.
class TPyEmulator {
public:
  TPyEmulator(int bindCom, int baudCode) {
    Emulator::TOptions options;
    options.BindCom = bindCom;
    options.CheckSpeed = false;
    FEmulator = std::make_unique<Emulator::TEmulator>(options);
    EmuState::TState state = EmuState::DefaultState();
    // The cast keeps only the low 8 bits of baudCode.
    state.Ports[state.Port].BaudRate = static_cast<BYTE>(baudCode);
    FEmulator->AddRegister(2, state);
    FEmulator->Start();
  }

  std::string State() const { return EmuState::StateToJson(FEmulator->State(2)); }

  py::object Send(const std::string& kind, py::dict fields, int timeoutMs, int repeat) {
    const auto petrolKind = Emulator::PetrolKindByName(kind);
    // An unknown kind raises ValueError in Python before anything is sent.
    if (!petrolKind) throw py::value_error("no petrol request " + kind);
    // The fields must be serialisable by json.dumps, otherwise its Python exception reaches the
    // caller.
    const nlohmann::json values = nlohmann::json::parse(std::string(py::str(py::module_::import("json").attr("dumps")(fields))));
    Emulator::TPetrolOptions options;
    options.TimeoutMs = timeoutMs;
    options.RepeatCount = repeat;
    std::optional<Emulator::TPetrolReply> reply;
    {
      // Lets other Python threads run while the request waits for its reply. Only C++ objects may
      // be touched inside this block; the GIL is back before the result dict is built.
      py::gil_scoped_release unlocked;
      reply = FEmulator->SendPetrolRequest(2, *petrolKind, values, options);
    }
    if (!reply) return py::none();
    py::dict result;
    result["Result"] = reply->Result;
    result["Fields"] = FromJson(reply->Fields);
    result["Transmissions"] = reply->Transmissions;
    return result;
  }

  void Stop() {
    py::gil_scoped_release unlocked;
    FEmulator->Stop();
  }

private:
  std::unique_ptr<Emulator::TEmulator> FEmulator;
};

}  // namespace

PYBIND11_MODULE(_zelvo_emulator, m) {
  // The state method returns JSON text, whereas send returns a dict, or None when no reply came.
  py::class_<TPyEmulator>(m, "Emulator")
      .def(py::init<int, int>(), py::arg("bind_com"), py::arg("baud_code") = 8)
      .def("state", &TPyEmulator::State)
      .def("send", &TPyEmulator::Send, py::arg("kind"), py::arg("fields") = py::dict(), py::arg("timeout_ms") = 1000,
           py::arg("repeat") = 3)
      .def("stop", &TPyEmulator::Stop);
}
