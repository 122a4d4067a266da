#pragma once
// The stored image of the driver's settings: the logical device list as a
// small tree of streamable components (one root, one child per device)
// written in the component stream format that containers keep, the
// persistence object behind the driver object's IPersistMemory, and the
// client-side snapshot a property page restores on cancel.
//
// Image: FF, 0A 00, the root's class name in upper case and a zero byte,
// 30 10, the 32-bit length of the stream, the stream. Stream: "TPF0", then
// the root record; a record is a short-string class name, a short-string
// component name, (property name, tagged value)... 00, child records... 00.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "driver/automation/oleMain.h"
#include "platform/Com.h"

namespace untDevice {
class TDrvDevices;
}

namespace cuAxUtil {

// A stream or image that does not read: bad header, signature, property,
// class or value kind, or truncated.
class EReadError : public Exception {
public:
  using Exception::Exception;
};

class TComponent;

// A component class: its name and the class it derives from.
struct TComponentClass {
  const char* Name;
  const TComponentClass* Parent;
  bool InheritsFrom(const TComponentClass& other) const;
};

enum class TPropKind { pkInteger, pkBoolean, pkText };
// One alternative per kind, in the order of TPropKind.
using TPropValue = std::variant<std::int32_t, bool, std::string>;

// A published property: read and written through the component.
struct TPropInfo {
  const char* Name;
  TPropKind Kind;
  TPropValue (*Get)(const TComponent& component);
  void (*Set)(TComponent& component, const TPropValue& value);
};

// A streamable component; it owns its children, in ownership order.
class TComponent {
public:
  static const TComponentClass ClassInfo;

  TComponent() = default;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;
  virtual ~TComponent() = default;

  virtual const TComponentClass& ClassType() const { return ClassInfo; }
  std::string ClassName() const { return ClassType().Name; }
  // Published properties in stream order.
  virtual std::span<const TPropInfo> Properties() const { return {}; }
  // A new child of the class a stream names, owned by this component;
  // nullptr when this component has no children of that class.
  virtual TComponent* NewChild(const std::string& className);

  std::size_t ChildCount() const { return FChildren.size(); }
  TComponent& Child(std::size_t i) const { return *FChildren.at(i); }
  void ClearChildren() { FChildren.clear(); }

protected:
  template <class T>
  T& AddChild() {
    auto child = std::make_unique<T>();
    T& result = *child;
    FChildren.push_back(std::move(child));
    return result;
  }

private:
  std::vector<std::unique_ptr<TComponent>> FChildren;
};

// One logical device of the image.
class TSaveZelvoDevice : public TComponent {
public:
  static const TComponentClass ClassInfo;
  const TComponentClass& ClassType() const override { return ClassInfo; }
  std::span<const TPropInfo> Properties() const override;

  bool Fuel = false;
  std::int32_t Address = 0;
  std::int32_t BaudRate = 0;
  std::string DeviceName;
  std::int32_t PortNumber = 0;
  std::string MachineName;
  std::int32_t DeviceNumber = 0;
  bool DeviceEnabled = false;
};

// The device list of the image: the current number and one child per
// device, in list order.
class TSaveZelvoDevices : public TComponent {
public:
  static const TComponentClass ClassInfo;
  const TComponentClass& ClassType() const override { return ClassInfo; }
  std::span<const TPropInfo> Properties() const override;
  // Only devices.
  TComponent* NewChild(const std::string& className) override;

  TSaveZelvoDevice& AddDevice() { return AddChild<TSaveZelvoDevice>(); }
  std::size_t DeviceCount() const { return ChildCount(); }
  TSaveZelvoDevice& Device(std::size_t i) const {
    return static_cast<TSaveZelvoDevice&>(Child(i));
  }

  std::int32_t DeviceNumber = 0;
};

// ---------------------------------------------------------------- streams

std::string WriteComponentStream(const TComponent& root);
// Reads the stream into root (its properties set, its children added);
// EReadError when the stream does not read.
void ReadComponentStream(std::string_view stream, TComponent& root);
// The image: header and stream.
std::string WriteComponentImage(const TComponent& root);
void ReadComponentImage(std::string_view image, TComponent& root);

// Copies source into target through a component stream, children included
// (target's own children are replaced). Raises Exception "Данные экземпляра
// класса %s не могут быть присвоены экземпляру класса %s" when target is not
// an instance of source's class.
void AssignComponent(const TComponent& source, TComponent& target);

// ---------------------------------------------------------------- the device list

// Replaces image's devices with those of devices, and its current number.
void SaveToImage(const untDevice::TDrvDevices& devices, TSaveZelvoDevices& image);
// Replaces the list with the devices of image through their setters, selects
// the image's current number and writes the registry store. A failure on the
// way (a value out of range, a number twice, too many devices, a current
// number not in the list) raises and leaves the devices loaded so far, with
// the registry unwritten; an image without devices is refused first.
void LoadFromImage(untDevice::TDrvDevices& devices, const TSaveZelvoDevices& image);

// ---------------------------------------------------------------- persistence

// IPersistMemory on an image component that the caller sets before every
// call; the image is written into a buffer kept for the next call.
class TPersistMemory {
public:
  void SetComponent(TComponent* component) { FComponent = component; }

  HRESULT IsDirty() { return E_NOTIMPL; }
  HRESULT InitNew() { return E_NOTIMPL; }
  // The length of the component's image.
  HRESULT GetSizeMax(ULONG* size);
  // The first size bytes of the image; E_UNEXPECTED when it is shorter.
  HRESULT Save(void* memory, BOOL clearDirty, ULONG size);
  // Parses size bytes as the image of a device list into the component.
  HRESULT Load(const void* memory, ULONG size);

private:
  // Writes the component's image into the buffer.
  void WriteImage();

  TComponent* FComponent = nullptr;
  std::string FBuffer;
};

// The driver object's IPersistMemory over its device list (installed at the
// server's start-up).
std::unique_ptr<oleMain::TPersistAdapter> NewPersistAdapter();

// Client side: a snapshot of an object's state through its IPersistMemory,
// loaded back on Restore. Failures are silent.
class TPersistOleObject {
public:
  void SetObject(const TOleVariant& object);
  void TakeSnapshot();
  void Restore();

private:
  TComPtr<IPersistMemory> Persist() const;

  TOleVariant FObject;
  std::vector<BYTE> FSnapshot;
};

}  // namespace cuAxUtil
