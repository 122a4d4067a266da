#pragma once
// The ZelvoDrv server library: its start-up and the four entry points
// (DllGetClassObject, DllCanUnloadNow, DllRegisterServer,
// DllUnregisterServer, and DllGetTypeLib for the type library).
//
// Each unit of the server that registers class factories adds one start-up
// step at namespace scope of its .cpp:
//   static const ZelvoDrv::TStartupStep PortStep(ZelvoDrv::ssPort, [] {
//     RegisterComFactory<TolePort>(CLSID_Port, "Port", "", TThreadingModel::tmFree);
//   });
// The steps run once, in the order of their rank, when the library is first
// used; a later factory for the same class ID serves that class from then on.
namespace ZelvoDrv {

enum TStartupRank {
  ssDriverObject = 100,  // class Zelvo: the driver object
  ssAddin = 200,         // class Zelvo again: the 1C add-in object that serves it
  ssPort = 300,          // class Port
  ssPropertyPage = 400,  // the driver's property page, made by the forms library
};

class TStartupStep {
public:
  TStartupStep(int rank, void (*step)());
};

}  // namespace ZelvoDrv
