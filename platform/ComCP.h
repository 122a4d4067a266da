#pragma once
// Connection points: how an object calls its clients' sinks (outgoing
// interfaces).
//
// An object with outgoing interfaces lists IConnectionPointContainer among
// its interfaces, owns a TConnectionPoints and forwards the container's two
// members to it:
//   class TolePort : public TAutoObject<IPortSettings, IConnectionPointContainer> {
//     void Initialize() override {
//       FConnectionPoints = std::make_unique<TConnectionPoints>(*this);
//       FEvents = &FConnectionPoints->CreateConnectionPoint(
//           IID_IEvents, 1, [this](IUnknown* sink, bool connecting) { ... });
//     }
//     ZELVO_CONNECTION_POINT_CONTAINER(FConnectionPoints)
//     std::unique_ptr<TConnectionPoints> FConnectionPoints;
//     TConnectionPoint* FEvents = nullptr;
//   };
// The sinks are called through FEvents->Sinks() or FEvents->Sink<IEvents>().
#include <functional>
#include <memory>
#include <mutex>
#include <vector>
#include "platform/ComObj.h"

#ifndef _WIN32
struct IConnectionPointContainer;

struct CONNECTDATA {
  IUnknown* pUnk;
  DWORD dwCookie;
};

struct IEnumConnections : IUnknown {
  ZELVO_COM_INTERFACE(IEnumConnections, IUnknown, "{B196B287-BAB4-101A-B69C-00AA00341D07}")
  // Each CONNECTDATA's pUnk is AddRef'd for the caller.
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, CONNECTDATA* items, ULONG* fetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumConnections** copy) = 0;
};
ZELVO_INTERFACE_IID(IEnumConnections)

struct IConnectionPoint : IUnknown {
  ZELVO_COM_INTERFACE(IConnectionPoint, IUnknown, "{B196B286-BAB4-101A-B69C-00AA00341D07}")
  virtual HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(
      IConnectionPointContainer** container) = 0;
  // CONNECT_E_CANNOTCONNECT when the sink lacks the interface (or the
  // object refuses it), CONNECT_E_ADVISELIMIT when the point is full.
  virtual HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) = 0;
  // CONNECT_E_NOCONNECTION for an unknown cookie.
  virtual HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** connections) = 0;
};
ZELVO_INTERFACE_IID(IConnectionPoint)

struct IEnumConnectionPoints : IUnknown {
  ZELVO_COM_INTERFACE(IEnumConnectionPoints, IUnknown, "{B196B285-BAB4-101A-B69C-00AA00341D07}")
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, IConnectionPoint** items,
                                         ULONG* fetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumConnectionPoints** copy) = 0;
};
ZELVO_INTERFACE_IID(IEnumConnectionPoints)

struct IConnectionPointContainer : IUnknown {
  ZELVO_COM_INTERFACE(IConnectionPointContainer, IUnknown,
                      "{B196B284-BAB4-101A-B69C-00AA00341D07}")
  virtual HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** points) = 0;
  // CONNECT_E_NOCONNECTION when the object has no point for iid.
  virtual HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** point) = 0;
};
ZELVO_INTERFACE_IID(IConnectionPointContainer)
#endif

// Called when a sink connects (connecting true, before Advise returns; an
// exception refuses the connection with CONNECT_E_CANNOTCONNECT and the
// exception's error information) and when it disconnects. sink is the
// sink's pointer for the point's interface.
using TConnectEvent = std::function<void(IUnknown* sink, bool connecting)>;

// One connection point. Its references are its container's (holding it
// keeps the object alive).
class TConnectionPoint final : public IConnectionPoint {
public:
  TConnectionPoint(IConnectionPointContainer& container, REFIID iid, ULONG maxSinks,
                   TConnectEvent onConnect);
  ~TConnectionPoint();
  TConnectionPoint(const TConnectionPoint&) = delete;
  TConnectionPoint& operator=(const TConnectionPoint&) = delete;

  const IID& Iid() const { return FIid; }
  // 0 is no limit.
  ULONG MaxSinks() const { return FMaxSinks; }
  void SetMaxSinks(ULONG maxSinks);
  // The connected sinks (their pointers for Iid()), in connection order.
  std::vector<TComPtr<IUnknown>> Sinks() const;
  // The first connected sink as I (I must be the point's interface), empty
  // when none.
  template <class I>
  TComPtr<I> Sink() const {
    std::vector<TComPtr<IUnknown>> sinks = Sinks();
    if (sinks.empty()) return {};
    return TComPtr<I>(static_cast<I*>(sinks.front().Get()));
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override;
  HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(
      IConnectionPointContainer** container) override;
  HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override;
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override;
  HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** connections) override;

private:
  struct TConnection {
    DWORD Cookie;
    TComPtr<IUnknown> Sink;
  };
  IConnectionPointContainer& FContainer;
  IID FIid;
  ULONG FMaxSinks;
  TConnectEvent FOnConnect;
  mutable std::mutex FLock;
  std::vector<TConnection> FConnections;
  DWORD FNextCookie = 1;
};

// The connection points of one object, owned by it.
class TConnectionPoints {
public:
  explicit TConnectionPoints(IConnectionPointContainer& container) : FContainer(container) {}
  // Lets the sinks go without calling the connect events: the object is
  // being destroyed.
  ~TConnectionPoints() = default;
  TConnectionPoints(const TConnectionPoints&) = delete;
  TConnectionPoints& operator=(const TConnectionPoints&) = delete;

  // maxSinks: 1 for a single sink, 0 for no limit.
  TConnectionPoint& CreateConnectionPoint(REFIID iid, ULONG maxSinks,
                                          TConnectEvent onConnect = {});
  TConnectionPoint* Find(REFIID iid) const;

  HRESULT EnumConnectionPoints(IEnumConnectionPoints** points);
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point);

private:
  IConnectionPointContainer& FContainer;
  std::vector<std::unique_ptr<TConnectionPoint>> FPoints;
};

// The two IConnectionPointContainer members of an object, forwarded to its
// TConnectionPoints (member: a std::unique_ptr or pointer to it).
#define ZELVO_CONNECTION_POINT_CONTAINER(member)                                       \
  HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** points) override { \
    return (member)->EnumConnectionPoints(points);                                     \
  }                                                                                    \
  HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** point) override { \
    return (member)->FindConnectionPoint(iid, point);                                  \
  }

// Client side: connects sink to the point for iid of source. Returns the
// cookie; raises EOleSysError when it cannot.
DWORD InterfaceConnect(IUnknown* source, REFIID iid, IUnknown* sink);
// Disconnects when cookie is non-zero and sets it to 0; failures ignored.
void InterfaceDisconnect(IUnknown* source, REFIID iid, DWORD& cookie);
