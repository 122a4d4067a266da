/*
 * Turns the numbers a register reports into Russian texts and matches dump devices by number or
 * short name. EcrType reduces the type fields to 1..3, and ModeName needs that result to choose a
 * column, because one mode number means different modes on different types. The dump device
 * functions share one table indexed by device number minus one. Input out of range gives a
 * fallback text, an empty string or 0.
 */
#include "cli/cliNames.h"

#include <array>

namespace cliNames {

namespace {

// Rows by mode 0..7, columns by ECR type 1..3.
const std::array<std::array<const char*, 3>, 8> ModeNames = {{
    {"режим налогового инспектора", "режим программирования", "технологический режим"},
    {"режим программирования", "режим налогового инспектора", "режим регистрации"},
    {"технологический режим", "режим отчетов ЭКЛЗ", "режим отчетов без гашения"},
    {"режим индикации и ввода времени", "технологический режим", "режим отчетов с гашением"},
    {"режим регистрации", "режим индикации и ввода времени", "режим программирования"},
    {"режим отчетов ЭКЛЗ", "режим регистрации", "режим налогового инспектора"},
    {"режим отчетов без гашения", "режим отчетов без гашения", "режим отчетов ЭКЛЗ"},
    {"режим отчетов с гашением", "режим отчетов с гашением", "режим индикации и ввода времени"},
}};

struct TDumpDevice {
  const char* Name;
  const char* Alias;
};
// The row position is the device number minus one, so moving a row renumbers devices. Rows missing
// against DumpDeviceCount would compile as null pointers, from which no std::string can be built.
const std::array<TDumpDevice, DumpDeviceCount> DumpDevices = {{
    {"Накопитель ФП", "fm"},
    {"Часы", "clock"},
    {"Энергонезависимая память", "nvram"},
    {"Процессор ФП", "fmcpu"},
    {"Память программ ККМ", "rom"},
    {"Оперативная память ККМ", "ram"},
}};

}  // namespace

int EcrType(const TDeviceType& info) {
  if (info.DeviceType != 0 || info.DeviceSubType != 3 || info.ProtocolVersion != 1 ||
      info.ProtocolSubVersion != 0)
    return 0;
  // Model 0 gives type 1 and model 2 gives type 3; model 3 gives 0.
  return info.Model >= 0 && info.Model <= 2 ? static_cast<int>(info.Model) + 1 : 0;
}

std::string ModeName(int ecrType, long mode) {
  if (ecrType < 1 || ecrType > 3) return "неизвестный тип ККМ";
  // 255 lies outside the table, so it is tested before the range check.
  if (mode == 255) return ecrType == 3 ? "выбор режима" : "неизвестный режим";
  if (mode < 0 || mode > 7) return "неизвестный режим";
  return ModeNames[static_cast<std::size_t>(mode)][static_cast<std::size_t>(ecrType - 1)];
}

std::string DumpDeviceName(int device) {
  if (device < 1 || device > DumpDeviceCount) return "Неизвестное устройство";
  return DumpDevices[static_cast<std::size_t>(device - 1)].Name;
}

std::string DumpDeviceAlias(int device) {
  if (device < 1 || device > DumpDeviceCount) return {};
  return DumpDevices[static_cast<std::size_t>(device - 1)].Alias;
}

int DumpDeviceByName(const std::string& text) {
  // The whole text must match exactly: "3" and "nvram" both give 3, while "03" and "NVRAM" give 0.
  for (int device = 1; device <= DumpDeviceCount; ++device)
    if (text == std::to_string(device) || text == DumpDevices[static_cast<std::size_t>(device - 1)].Alias)
      return device;
  return 0;
}

}  // namespace cliNames
