/*
 * Turns the driver's device list into a binary component image and back, and exposes both
 * directions as persistence calls that return an HRESULT. Saving copies the list into a
 * TSaveZelvoDevices tree, writes the tree as a tagged stream and puts a resource header before it;
 * loading runs the same steps backwards and ends by storing the list in the registry. One table of
 * properties per class drives both writer and reader, so the two stay in step. TPersistOleObject
 * stands on the other side of the interface: it keeps the bytes another object saves, for Restore
 * to hand back after TakeSnapshot.
 */
#include "driver/automation/cuAxUtil.h"

#include <cstring>
#include <limits>

#include "driver/commands/untError.h"
#include "driver/devices/untDevice.h"
#include "platform/CodePage.h"

namespace cuAxUtil {

namespace {

// Value tags of the component stream.
constexpr BYTE vaNull = 0x00;
constexpr BYTE vaInt8 = 0x02;
constexpr BYTE vaInt16 = 0x03;
constexpr BYTE vaInt32 = 0x04;
constexpr BYTE vaString = 0x06;
constexpr BYTE vaFalse = 0x08;
constexpr BYTE vaTrue = 0x09;
constexpr BYTE vaLString = 0x0C;

// A record prefix of filer flags (inherited, child position, inline) is a
// byte of the form Fx; with the child position an integer follows.
constexpr BYTE FilerFlagsMask = 0xF0;
constexpr BYTE ffChildPos = 0x02;

const char Signature[] = "TPF0";
constexpr WORD ResTypeRawData = 10;
constexpr WORD ResMemoryFlags = 0x1030;
constexpr std::size_t MaxResNameLength = 63;

// Class and property names compare without regard to ASCII case, as the
// stream's own readers do.
bool SameName(const std::string& a, const char* b) {
  const std::size_t length = std::strlen(b);
  if (a.size() != length) return false;
  for (std::size_t i = 0; i < length; ++i) {
    // Only A to Z are folded, independent of the locale; bytes above 7F have to match exactly.
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

class TStreamWriter {
public:
  void Byte(BYTE value) { FData.push_back(static_cast<char>(value)); }
  void Bytes(const std::string& bytes) { FData += bytes; }
  void Word(WORD value) { LittleEndian(value, 2); }
  void Long(std::uint32_t value) { LittleEndian(value, 4); }
  // The length is a single byte, so text must not exceed 255 characters; Text checks this before
  // calling.
  void ShortString(const std::string& text) {
    Byte(static_cast<BYTE>(text.size()));
    Bytes(text);
  }

  // Writes class name, empty component name, properties, a zero, the children by recursion, and a
  // second zero. A zero can end either list because the entries start with the length byte of a
  // non-empty name. A component without children therefore ends in 00 00.
  void Component(const TComponent& component) {
    ShortString(component.ClassName());
    ShortString("");  // the components are unnamed
    for (const TPropInfo& prop : component.Properties()) Property(component, prop);
    Byte(vaNull);
    for (std::size_t i = 0; i < component.ChildCount(); ++i) Component(component.Child(i));
    Byte(vaNull);
  }

  // Moves the buffer out, so it is the last call on a writer.
  std::string Take() { return std::move(FData); }

private:
  void LittleEndian(std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) Byte(static_cast<BYTE>(value >> (8 * i)));
  }

  void Property(const TComponent& component, const TPropInfo& prop) {
    const TPropValue value = prop.Get(component);
    // Texts default to empty and are left out then; the rest has no default.
    if (prop.Kind == TPropKind::pkText && std::get<std::string>(value).empty()) return;
    ShortString(prop.Name);
    // The kind of a row and the type held in its value must agree, otherwise std::get throws.
    switch (prop.Kind) {
      case TPropKind::pkInteger: Integer(std::get<std::int32_t>(value)); break;
      case TPropKind::pkBoolean: Byte(std::get<bool>(value) ? vaTrue : vaFalse); break;
      case TPropKind::pkText: Text(std::get<std::string>(value)); break;
    }
  }

  // The shortest of the three integer tags that holds value.
  void Integer(std::int32_t value) {
    if (value >= std::numeric_limits<std::int8_t>::min() &&
        value <= std::numeric_limits<std::int8_t>::max()) {
      // 100 becomes 02 64. 200 is above 127 and takes the next branch, as 03 C8 00, while 115200
      // needs the widest form, 04 00 C2 01 00.
      Byte(vaInt8);
      Byte(static_cast<BYTE>(value));
    } else if (value >= std::numeric_limits<std::int16_t>::min() &&
               value <= std::numeric_limits<std::int16_t>::max()) {
      Byte(vaInt16);
      Word(static_cast<WORD>(value));
    } else {
      Byte(vaInt32);
      Long(static_cast<std::uint32_t>(value));
    }
  }

  void Text(const std::string& text) {
    // 255 characters still fit the one-byte length, as 06 FF; 256 switch to the long form, 0C 00
    // 01 00 00.
    if (text.size() <= 255) {
      Byte(vaString);
      ShortString(text);
    } else {
      Byte(vaLString);
      Long(static_cast<std::uint32_t>(text.size()));
      Bytes(text);
    }
  }

  std::string FData;
};

// Reads through a view and copies nothing up front, so the data passed in must outlive the reader.
// Reads are checked by Need, so truncated input ends in EReadError.
class TStreamReader {
public:
  explicit TStreamReader(std::string_view data) : FData(data) {}

  BYTE Byte() {
    Need(1);
    return static_cast<BYTE>(FData[FPos++]);
  }
  // Lets the loops in Record see an end marker without consuming the byte, which otherwise is the
  // length that ShortString needs next.
  BYTE PeekByte() {
    Need(1);
    return static_cast<BYTE>(FData[FPos]);
  }
  std::uint32_t LittleEndian(int size) {
    std::uint32_t value = 0;
    // Low byte first: 80 25 gives 0x2580, which is 9600.
    for (int i = 0; i < size; ++i) value |= std::uint32_t(Byte()) << (8 * i);
    return value;
  }
  std::string Bytes(std::size_t count) {
    Need(count);
    std::string result(FData.substr(FPos, count));
    FPos += count;
    return result;
  }
  std::string ShortString() { return Bytes(Byte()); }
  std::size_t Position() const { return FPos; }
  // Up to and including the next zero byte.
  void SkipZeroTerminated() {
    while (Byte() != 0) {
    }
  }

  // The caller supplies the root object, so unlike a child it is not created from the class name
  // in the stream.
  void RootComponent(TComponent& root) {
    Prefix();
    ShortString();  // the class name is not compared
    Record(root);
  }

private:
  void Need(std::size_t count) const {
    // FPos never passes the end, so the subtraction cannot wrap. Adding count to FPos instead
    // could overflow for a huge length taken from the stream.
    if (count > FData.size() - FPos) throw EReadError("Stream read error");
  }

  void Prefix() {
    // A first byte of F0 or above is taken as a prefix, otherwise it is the length of the class
    // name and stays unread. Class names must therefore be shorter than 240 characters.
    if ((PeekByte() & FilerFlagsMask) != FilerFlagsMask) return;
    // The position is read only to move past it: F2 02 05 is a prefix with child position 5, and
    // children keep the order of the stream.
    if (Byte() & ffChildPos) IntegerValue(Byte());
  }

  // The rest of a record after its class name: name, properties, children.
  void Record(TComponent& component) {
    ShortString();  // the component name
    while (PeekByte() != vaNull) Property(component);
    // Consumes the zero that ended the property list; the loop only peeked at it. The one after
    // the children is handled alike, which leaves the reader at the parent's next child.
    Byte();
    while (PeekByte() != vaNull) Child(component);
    Byte();
  }

  void Child(TComponent& parent) {
    Prefix();
    const std::string className = ShortString();
    TComponent* child = parent.NewChild(className);
    // Without an object to fill, the record cannot be read, so an unknown class ends the whole
    // load.
    if (!child) throw EReadError(Format("Class %s not found", className.c_str()));
    Record(*child);
  }

  // Properties are found by name, so their order in the stream is free, and one that is absent
  // leaves the field as it was. The tag must suit the kind in the table; a string tag for an
  // integer property raises instead of being converted.
  void Property(TComponent& component) {
    const std::string name = ShortString();
    const TPropInfo* prop = nullptr;
    for (const TPropInfo& p : component.Properties())
      if (SameName(name, p.Name)) prop = &p;
    if (!prop)
      throw EReadError(Format("Error reading %s.%s: Property %s does not exist",
                              component.ClassName().c_str(), name.c_str(), name.c_str()));
    const BYTE tag = Byte();
    switch (prop->Kind) {
      case TPropKind::pkInteger: prop->Set(component, IntegerValue(tag)); break;
      case TPropKind::pkBoolean: prop->Set(component, BooleanValue(tag)); break;
      case TPropKind::pkText: prop->Set(component, TextValue(tag)); break;
    }
  }

  std::int32_t IntegerValue(BYTE tag) {
    switch (tag) {
      // The cast to the signed type of the stored width restores the sign: FF gives -1, not 255.
      case vaInt8: return static_cast<std::int8_t>(Byte());
      case vaInt16: return static_cast<std::int16_t>(LittleEndian(2));
      case vaInt32: return static_cast<std::int32_t>(LittleEndian(4));
      default: throw InvalidValue();
    }
  }
  bool BooleanValue(BYTE tag) {
    if (tag != vaFalse && tag != vaTrue) throw InvalidValue();
    return tag == vaTrue;
  }
  std::string TextValue(BYTE tag) {
    switch (tag) {
      case vaString: return ShortString();
      // The length comes from the stream; Bytes checks it against the remaining data before
      // building the string.
      case vaLString: return Bytes(LittleEndian(4));
      default: throw InvalidValue();
    }
  }
  static EReadError InvalidValue() { return EReadError("Invalid property value"); }

  std::string_view FData;
  std::size_t FPos = 0;
};

// The cast is unchecked. A row may only be applied to a component of its class T, which holds as
// long as each Properties() returns the table of its own class.
template <class T>
const T& As(const TComponent& component) {
  return static_cast<const T&>(component);
}
template <class T>
T& As(TComponent& component) {
  return static_cast<T&>(component);
}

// A property row of class T over one of its fields.
#define ZELVO_PROP(T, Field, Kind, Type)                                                    \
  TPropInfo {                                                                               \
    #Field, TPropKind::Kind, [](const TComponent& c) { return TPropValue(As<T>(c).Field); }, \
        [](TComponent& c, const TPropValue& v) { As<T>(c).Field = std::get<Type>(v); }       \
  }

// Row order is the order of writing. The stream names come from the field names, so renaming a
// field makes images saved under the old name fail to load.
const TPropInfo DeviceProps[] = {
    ZELVO_PROP(TSaveZelvoDevice, Fuel, pkBoolean, bool),
    ZELVO_PROP(TSaveZelvoDevice, Address, pkInteger, std::int32_t),
    ZELVO_PROP(TSaveZelvoDevice, BaudRate, pkInteger, std::int32_t),
    ZELVO_PROP(TSaveZelvoDevice, DeviceName, pkText, std::string),
    ZELVO_PROP(TSaveZelvoDevice, PortNumber, pkInteger, std::int32_t),
    ZELVO_PROP(TSaveZelvoDevice, MachineName, pkText, std::string),
    ZELVO_PROP(TSaveZelvoDevice, DeviceNumber, pkInteger, std::int32_t),
    ZELVO_PROP(TSaveZelvoDevice, DeviceEnabled, pkBoolean, bool),
};

const TPropInfo DevicesProps[] = {
    ZELVO_PROP(TSaveZelvoDevices, DeviceNumber, pkInteger, std::int32_t),
};

#undef ZELVO_PROP

}  // namespace

// ---------------------------------------------------------------- components

bool TComponentClass::InheritsFrom(const TComponentClass& other) const {
  // Classes are compared by the address of their ClassInfo, not by name, and a class counts as
  // inheriting from itself.
  for (const TComponentClass* c = this; c; c = c->Parent)
    if (c == &other) return true;
  return false;
}

const TComponentClass TComponent::ClassInfo{"TComponent", nullptr};
const TComponentClass TSaveZelvoDevice::ClassInfo{"TSaveZelvoDevice", &TComponent::ClassInfo};
const TComponentClass TSaveZelvoDevices::ClassInfo{"TSaveZelvoDevices", &TComponent::ClassInfo};

// By default a component accepts no children; the reader turns the null into a "not found" error.
TComponent* TComponent::NewChild(const std::string&) { return nullptr; }

std::span<const TPropInfo> TSaveZelvoDevice::Properties() const { return DeviceProps; }

std::span<const TPropInfo> TSaveZelvoDevices::Properties() const { return DevicesProps; }

TComponent* TSaveZelvoDevices::NewChild(const std::string& className) {
  // Adds a device only when the class name matches, so a foreign child leaves the list unchanged.
  // The reader fills the new device right away.
  return SameName(className, TSaveZelvoDevice::ClassInfo.Name) ? &AddDevice() : nullptr;
}

// ---------------------------------------------------------------- streams

std::string WriteComponentStream(const TComponent& root) {
  TStreamWriter writer;
  writer.Bytes(Signature);
  writer.Component(root);
  return writer.Take();
}

void ReadComponentStream(std::string_view stream, TComponent& root) {
  TStreamReader reader(stream);
  // A stream of fewer than four bytes already fails inside Bytes, with the read error rather than
  // this one.
  if (reader.Bytes(4) != Signature) throw EReadError("Invalid stream format");
  reader.RootComponent(root);
}

// The header is FF, the type word, the upper-cased class name with its closing zero, the flags
// word and the stream length in four bytes. A class name of 17 characters makes it 27 bytes long.
// The stream is built first because its length stands before it.
std::string WriteComponentImage(const TComponent& root) {
  const std::string stream = WriteComponentStream(root);
  TStreamWriter writer;
  writer.Byte(0xFF);
  writer.Word(ResTypeRawData);
  writer.Bytes(AnsiUpperCase(root.ClassName()).substr(0, MaxResNameLength));
  writer.Byte(0);
  writer.Word(ResMemoryFlags);
  writer.Long(static_cast<std::uint32_t>(stream.size()));
  writer.Bytes(stream);
  return writer.Take();
}

void ReadComponentImage(std::string_view image, TComponent& root) {
  TStreamReader reader(image);
  if (reader.Byte() != 0xFF || reader.LittleEndian(2) != ResTypeRawData)
    throw EReadError("Invalid stream format");
  reader.SkipZeroTerminated();
  reader.LittleEndian(2);  // memory flags
  // The length is only stepped over; the end markers inside the stream decide where reading stops.
  reader.LittleEndian(4);  // stream length
  ReadComponentStream(image.substr(reader.Position()), root);
}

void AssignComponent(const TComponent& source, TComponent& target) {
  // The target must be of the source's class or a descendant, so that it has every property the
  // stream will name.
  if (!target.ClassType().InheritsFrom(source.ClassType())) {
    static const std::string text =
        Utf8ToAnsi("Данные экземпляра класса %s не могут быть присвоены экземпляру класса %s");
    throw Exception(Format(text.c_str(), source.ClassName().c_str(), target.ClassName().c_str()));
  }
  // The source is written out before the target is cleared, so the result holds even if both are
  // the same object.
  const std::string stream = WriteComponentStream(source);
  // Reading adds children to those present, so old ones would otherwise remain in front of the
  // new.
  target.ClearChildren();
  ReadComponentStream(stream, target);
}

// ---------------------------------------------------------------- the device list

void SaveToImage(const untDevice::TDrvDevices& devices, TSaveZelvoDevices& image) {
  image.ClearChildren();
  for (int i = 0; i < devices.Count(); ++i) {
    const untDevice::TDrvDevice& device = devices.Items(i);
    TSaveZelvoDevice& item = image.AddDevice();
    item.Fuel = device.Fuel();
    item.Address = device.Address();
    item.BaudRate = device.BaudRate();
    item.DeviceName = device.DeviceName();
    item.PortNumber = device.PortNumber();
    item.MachineName = device.MachineName();
    item.DeviceNumber = device.DeviceNumber();
    item.DeviceEnabled = device.DeviceEnabled();
  }
  // The current device is recorded by number, on the root rather than on an item.
  image.DeviceNumber = devices.Current().DeviceNumber();
}

void LoadFromImage(untDevice::TDrvDevices& devices, const TSaveZelvoDevices& image) {
  // Clearing first would leave an empty list behind.
  if (image.DeviceCount() == 0) untError::RaiseError(untError::errDeviceNotFound);
  devices.Clear();
  for (std::size_t i = 0; i < image.DeviceCount(); ++i) {
    const TSaveZelvoDevice& item = image.Device(i);
    untDevice::TDrvDevice& device = devices.Add();
    device.SetFuel(item.Fuel);
    device.SetAddress(item.Address);
    device.SetBaudRate(item.BaudRate);
    device.SetPortNumber(item.PortNumber);
    device.SetDeviceName(item.DeviceName);
    // Two devices of one number would be one registry key.
    const untDevice::TDrvDevice* holder = devices.FindByNumber(item.DeviceNumber);
    // The lookup may return the device just added, which is no conflict. With two items numbered
    // 3, the second finds the first and raises.
    if (holder && holder != &device) untError::RaiseError(untError::errInvalidValue);
    device.SetDeviceNumber(item.DeviceNumber);
    device.SetMachineName(item.MachineName);
    device.SetDeviceEnabled(item.DeviceEnabled);
  }
  devices.Sort();
  // The image holds a number, not a position, so the sorting before it does not change which
  // device is meant.
  devices.SelectNumber(image.DeviceNumber);
  // Reached only once every item has been accepted; an error raised above skips the registry
  // write.
  devices.SaveToRegistry();
}

// ---------------------------------------------------------------- persistence

namespace {

// Every failure of a persistence call is E_UNEXPECTED.
template <class F>
HRESULT Guarded(F&& call) noexcept {
  try {
    return call();
  } catch (...) {
    return E_UNEXPECTED;
  }
}

}  // namespace

void TPersistMemory::WriteImage() {
  // The exception does not leave the class: WriteImage runs inside Guarded, which turns it into
  // E_UNEXPECTED.
  if (!FComponent) throw Exception("No image component");
  FBuffer = WriteComponentImage(*FComponent);
}

HRESULT TPersistMemory::GetSizeMax(ULONG* size) {
  return Guarded([&] {
    if (!size) return E_UNEXPECTED;
    // The size is found by building the complete image, so the value is exact and not an estimate.
    WriteImage();
    *size = static_cast<ULONG>(FBuffer.size());
    return S_OK;
  });
}

HRESULT TPersistMemory::Save(void* memory, BOOL, ULONG size) {
  return Guarded([&] {
    // The image is built anew instead of relying on an earlier GetSizeMax, so Save works without
    // one and reflects the component as it is now.
    WriteImage();
    // Asking for more bytes than the image has, such as 301 of 300, is refused because the copy
    // would read past the buffer.
    if (!memory || FBuffer.size() < size) return E_UNEXPECTED;
    std::memcpy(memory, FBuffer.data(), size);
    return S_OK;
  });
}

HRESULT TPersistMemory::Load(const void* memory, ULONG size) {
  if (!memory) return E_UNEXPECTED;
  return Guarded([&] {
    if (!FComponent) return E_UNEXPECTED;
    FBuffer.assign(static_cast<const char*>(memory), size);
    // The bytes are read into a temporary first, so a malformed image fails before FComponent is
    // touched.
    TSaveZelvoDevices image;
    ReadComponentImage(FBuffer, image);
    AssignComponent(image, *FComponent);
    return S_OK;
  });
}

namespace {

// Each call works on a fresh image of the device list.
class TPersistDevices : public oleMain::TPersistAdapter {
public:
  HRESULT IsDirty() override { return FPersist.IsDirty(); }
  HRESULT InitNew() override { return FPersist.InitNew(); }

  HRESULT Load(untDevice::TDrvDevices& devices, const void* memory, ULONG size) override {
    TSaveZelvoDevices image;
    // Two stages: bytes into the image, then image into the device list. If the first fails, the
    // list has not been touched.
    const HRESULT hr = WithImage(image, [&] { return FPersist.Load(memory, size); });
    if (FAILED(hr)) return hr;
    return Guarded([&] {
      LoadFromImage(devices, image);
      return S_OK;
    });
  }
  HRESULT Save(untDevice::TDrvDevices& devices, void* memory, BOOL clearDirty,
               ULONG size) override {
    TSaveZelvoDevices image;
    return WithImageOf(devices, image,
                       [&] { return FPersist.Save(memory, clearDirty, size); });
  }
  HRESULT GetSizeMax(untDevice::TDrvDevices& devices, ULONG* size) override {
    TSaveZelvoDevices image;
    return WithImageOf(devices, image, [&] { return FPersist.GetSizeMax(size); });
  }

private:
  template <class F>
  HRESULT WithImage(TSaveZelvoDevices& image, F&& call) {
    // The image lives on the caller's stack, so the pointer is withdrawn before returning. The
    // callable must not throw, as that would skip the reset; the FPersist methods used here return
    // failures as an HRESULT.
    FPersist.SetComponent(&image);
    const HRESULT hr = call();
    FPersist.SetComponent(nullptr);
    return hr;
  }
  template <class F>
  HRESULT WithImageOf(const untDevice::TDrvDevices& devices, TSaveZelvoDevices& image,
                      F&& call) {
    // Filling the image can raise as well and happens before FPersist is involved, so it needs a
    // guard of its own.
    const HRESULT hr = Guarded([&] {
      SaveToImage(devices, image);
      return S_OK;
    });
    return FAILED(hr) ? hr : WithImage(image, call);
  }

  // Shared by all calls on the adapter and bound to one image at a time, so calls must not
  // overlap.
  TPersistMemory FPersist;
};

}  // namespace

std::unique_ptr<oleMain::TPersistAdapter> NewPersistAdapter() {
  return std::make_unique<TPersistDevices>();
}

// ---------------------------------------------------------------- TPersistOleObject

void TPersistOleObject::SetObject(const TOleVariant& object) { FObject = object; }

// The variant type is compared exactly, so a by-reference variant yields no object. Callers test
// the result before using it.
TComPtr<IPersistMemory> TPersistOleObject::Persist() const {
  TComPtr<IUnknown> unknown;
  if (FObject.vt == VT_DISPATCH)
    unknown = FObject.pdispVal;
  else if (FObject.vt == VT_UNKNOWN)
    unknown = FObject.punkVal;
  return unknown.As<IPersistMemory>();
}

void TPersistOleObject::TakeSnapshot() {
  // Swapping with an empty vector drops the previous snapshot and its memory first, so an early
  // return below cannot leave an outdated one behind.
  std::vector<BYTE>().swap(FSnapshot);
  try {
    const TComPtr<IPersistMemory> persist = Persist();
    ULONG size = 0;
    if (!persist || FAILED(persist->GetSizeMax(&size))) return;
    // The buffer takes the size just reported, and Save is then asked for exactly that many bytes.
    FSnapshot.resize(size);
    persist->Save(FSnapshot.data(), TRUE, size);
  } catch (...) {
    // A snapshot that failed is simply not there.
  }
}

void TPersistOleObject::Restore() {
  if (const TComPtr<IPersistMemory> persist = Persist())
    persist->Load(FSnapshot.data(), static_cast<ULONG>(FSnapshot.size()));
}

}  // namespace cuAxUtil
