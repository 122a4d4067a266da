#pragma once
// The names the test program gives to what the register reports: ECR types,
// modes and dump devices (UTF-8).
#include <string>

namespace cliNames {

struct TDeviceType {
  long DeviceType, DeviceSubType, ProtocolVersion, ProtocolSubVersion, Model;
};
// 1..3 for the known models, 0 for any other register.
int EcrType(const TDeviceType& info);
// "режим регистрации", ...; "неизвестный тип ККМ" for type 0.
std::string ModeName(int ecrType, long mode);

constexpr int DumpDeviceCount = 6;
// "Накопитель ФП" ... "Оперативная память ККМ"; "Неизвестное устройство".
std::string DumpDeviceName(int device);
// A device by number 1..6 or short name (fm, clock, nvram, fmcpu, rom, ram);
// 0 when the text names none.
int DumpDeviceByName(const std::string& text);
// The short name of device 1..6.
std::string DumpDeviceAlias(int device);

}  // namespace cliNames
