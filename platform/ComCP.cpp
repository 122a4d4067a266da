/*
 * Keeps the sinks that clients connect to an object's outgoing interfaces, and gives clients the
 * calls to connect and disconnect. TConnectionPoints finds a point by its interface; the point's
 * Advise stores the sink under a cookie, and Unadvise takes it out by that cookie. A mutex in each
 * point guards its list, but connect events run with it released, so they may call back into the
 * point. Enumerators work on a snapshot with references of its own, unaffected by later
 * connections.
 */
#include "platform/ComCP.h"

namespace {

// A snapshot enumerator over counted references (connections or points).
template <class TItem, class TEnum>
class TEnumerator : public TImplements<TComObject, TEnum> {
public:
  // items' references are the enumerator's own.
  explicit TEnumerator(std::vector<TItem> items) : FItems(std::move(items)) {}

  HRESULT STDMETHODCALLTYPE Next(ULONG count, TItem* items, ULONG* fetched) override {
    // fetched may be null only for a count of up to 1, where the return code alone tells whether
    // an item came.
    if (!items || (count > 1 && !fetched)) return E_POINTER;
    ULONG n = 0;
    for (; n < count && FPos < FItems.size(); ++n, ++FPos) {
      items[n] = FItems[FPos];
      // This reference is the caller's to release; the enumerator keeps its own.
      AddRefItem(items[n]);
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    // Comparing with what is left keeps FPos within the list: Skip(5) with 2 items left stops at
    // the end and returns S_FALSE.
    const std::size_t left = FItems.size() - FPos;
    FPos += count < left ? count : left;
    return count <= left ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    FPos = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(TEnum** copy) override {
    if (!copy) return E_POINTER;
    return this->SafeCall([&] {
      TComPtr<TEnumerator> clone = MakeComObject<TEnumerator>(FItems);
      // Copying the list copied bare pointers, so the clone needs references of its own for its
      // destructor to release.
      for (TItem& item : clone->FItems) AddRefItem(item);
      clone->FPos = FPos;
      *copy = static_cast<TEnum*>(clone.Get());
      (*copy)->AddRef();
    });
  }
  ~TEnumerator() override {
    for (TItem& item : FItems) ReleaseItem(item);
  }

private:
  static void AddRefItem(CONNECTDATA& item) { item.pUnk->AddRef(); }
  static void AddRefItem(IConnectionPoint* item) { item->AddRef(); }
  static void ReleaseItem(CONNECTDATA& item) { item.pUnk->Release(); }
  static void ReleaseItem(IConnectionPoint* item) { item->Release(); }

  std::vector<TItem> FItems;
  std::size_t FPos = 0;
};

using TConnectionsEnum = TEnumerator<CONNECTDATA, IEnumConnections>;
using TPointsEnum = TEnumerator<IConnectionPoint*, IEnumConnectionPoints>;

}  // namespace

// ---------------------------------------------------------------- TConnectionPoint

TConnectionPoint::TConnectionPoint(IConnectionPointContainer& container, REFIID iid,
                                   ULONG maxSinks, TConnectEvent onConnect)
    : FContainer(container), FIid(iid), FMaxSinks(maxSinks), FOnConnect(std::move(onConnect)) {}

TConnectionPoint::~TConnectionPoint() = default;

void TConnectionPoint::SetMaxSinks(ULONG maxSinks) {
  std::lock_guard<std::mutex> lock(FLock);
  FMaxSinks = maxSinks;
}

// Callers get a copy and call the sinks without the lock, so a sink may disconnect during its own
// call and still stay alive until the copy goes.
std::vector<TComPtr<IUnknown>> TConnectionPoint::Sinks() const {
  std::lock_guard<std::mutex> lock(FLock);
  std::vector<TComPtr<IUnknown>> sinks;
  for (const TConnection& connection : FConnections) sinks.push_back(connection.Sink);
  return sinks;
}

HRESULT TConnectionPoint::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (!InterfaceHasIid<IConnectionPoint>(iid)) return E_NOINTERFACE;
  *object = static_cast<IConnectionPoint*>(this);
  AddRef();
  return S_OK;
}

// The point has no count of its own; its lifetime is that of the TConnectionPoints that owns it.
ULONG TConnectionPoint::AddRef() { return FContainer.AddRef(); }

ULONG TConnectionPoint::Release() { return FContainer.Release(); }

HRESULT TConnectionPoint::GetConnectionInterface(IID* iid) {
  if (!iid) return E_POINTER;
  *iid = FIid;
  return S_OK;
}

HRESULT TConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** container) {
  if (!container) return E_POINTER;
  *container = &FContainer;
  FContainer.AddRef();
  return S_OK;
}

HRESULT TConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
  if (!cookie) return E_POINTER;
  *cookie = 0;
  if (!sink) return E_POINTER;
  TComPtr<IUnknown> typed;
  // The pointer kept is the one for FIid, not the one passed in, because Sink<I>() casts it
  // straight to I.
  if (FAILED(sink->QueryInterface(FIid, typed.PutVoid())) || !typed)
    return CONNECT_E_CANNOTCONNECT;
  DWORD newCookie = 0;
  {
    std::lock_guard<std::mutex> lock(FLock);
    // The limit test and the insertion share one lock, so two clients cannot both take the last
    // place.
    if (FMaxSinks && FConnections.size() >= FMaxSinks) return CONNECT_E_ADVISELIMIT;
    // Cookies start at 1, since InterfaceDisconnect takes 0 to mean no connection.
    newCookie = FNextCookie++;
    FConnections.push_back({newCookie, typed});
  }
  // The sink is already listed when the event runs, so the event can find it through Sinks().
  if (FOnConnect) {
    try {
      FOnConnect(typed.Get(), true);
    } catch (...) {
      {
        std::lock_guard<std::mutex> lock(FLock);
        // Looked up by cookie, as the list may have changed while the event ran without the lock.
        std::erase_if(FConnections, [&](const TConnection& c) { return c.Cookie == newCookie; });
      }
      HandleSafeCallException(std::current_exception(), FIid, "");
      return CONNECT_E_CANNOTCONNECT;
    }
  }
  *cookie = newCookie;
  return S_OK;
}

HRESULT TConnectionPoint::Unadvise(DWORD cookie) {
  // Holds the sink past the erase, so that the event gets a live pointer and the last release,
  // which may run the sink's own code, happens outside the lock.
  TComPtr<IUnknown> sink;
  {
    std::lock_guard<std::mutex> lock(FLock);
    for (auto it = FConnections.begin(); it != FConnections.end(); ++it)
      if (it->Cookie == cookie) {
        sink = it->Sink;
        FConnections.erase(it);
        break;
      }
  }
  if (!sink) return CONNECT_E_NOCONNECTION;
  if (FOnConnect) {
    try {
      FOnConnect(sink.Get(), false);
    } catch (...) {
      // The sink is already out of the list here, so the cookie is spent even though the call
      // reports an error.
      return HandleSafeCallException(std::current_exception(), FIid, "");
    }
  }
  return S_OK;
}

HRESULT TConnectionPoint::EnumConnections(IEnumConnections** connections) {
  if (!connections) return E_POINTER;
  *connections = nullptr;
  try {
    std::vector<CONNECTDATA> items;
    {
      std::lock_guard<std::mutex> lock(FLock);
      for (const TConnection& connection : FConnections) {
        // These references pass to the enumerator, which releases them when it is destroyed.
        connection.Sink->AddRef();
        items.push_back({connection.Sink.Get(), connection.Cookie});
      }
    }
    TComPtr<TConnectionsEnum> enumerator = MakeComObject<TConnectionsEnum>(std::move(items));
    *connections = static_cast<IEnumConnections*>(enumerator.Get());
    (*connections)->AddRef();
    return S_OK;
  } catch (...) {
    return HandleSafeCallException(std::current_exception(), IID_IConnectionPoint, "");
  }
}

// ---------------------------------------------------------------- TConnectionPoints

TConnectionPoint& TConnectionPoints::CreateConnectionPoint(REFIID iid, ULONG maxSinks,
                                                           TConnectEvent onConnect) {
  // Each point is allocated separately, so the returned reference stays valid when the vector
  // grows. The vector has no lock, so points are to be created before other threads use the
  // object.
  FPoints.push_back(
      std::make_unique<TConnectionPoint>(FContainer, iid, maxSinks, std::move(onConnect)));
  return *FPoints.back();
}

// With two points for the same interface, the first one created is found.
TConnectionPoint* TConnectionPoints::Find(REFIID iid) const {
  for (const auto& point : FPoints)
    if (point->Iid() == iid) return point.get();
  return nullptr;
}

HRESULT TConnectionPoints::EnumConnectionPoints(IEnumConnectionPoints** points) {
  if (!points) return E_POINTER;
  *points = nullptr;
  try {
    std::vector<IConnectionPoint*> items;
    for (const auto& point : FPoints) {
      // This counts on the container, so an enumerator over three points holds the object three
      // times.
      point->AddRef();
      items.push_back(point.get());
    }
    TComPtr<TPointsEnum> enumerator = MakeComObject<TPointsEnum>(std::move(items));
    *points = static_cast<IEnumConnectionPoints*>(enumerator.Get());
    (*points)->AddRef();
    return S_OK;
  } catch (...) {
    return HandleSafeCallException(std::current_exception(), IID_IConnectionPointContainer, "");
  }
}

HRESULT TConnectionPoints::FindConnectionPoint(REFIID iid, IConnectionPoint** point) {
  if (!point) return E_POINTER;
  *point = Find(iid);
  if (!*point) return CONNECT_E_NOCONNECTION;
  (*point)->AddRef();
  return S_OK;
}

// ---------------------------------------------------------------- client side

namespace {

// A null source raises the same exception type as a failed call, so InterfaceDisconnect handles
// both in one place.
TComPtr<IConnectionPoint> PointOf(IUnknown* source, REFIID iid) {
  if (!source) throw EOleSysError(SysErrorMessageOf(E_POINTER), E_POINTER);
  TComPtr<IConnectionPointContainer> container;
  OleCheck(source->QueryInterface(IID_IConnectionPointContainer, container.PutVoid()));
  TComPtr<IConnectionPoint> point;
  OleCheck(container->FindConnectionPoint(iid, point.Put()));
  return point;
}

}  // namespace

DWORD InterfaceConnect(IUnknown* source, REFIID iid, IUnknown* sink) {
  TComPtr<IConnectionPoint> point = PointOf(source, iid);
  DWORD cookie = 0;
  OleCheck(point->Advise(sink, &cookie));
  return cookie;
}

void InterfaceDisconnect(IUnknown* source, REFIID iid, DWORD& cookie) {
  if (!cookie) return;
  try {
    // Unadvise's result is dropped; only a failure to reach the point raises here.
    PointOf(source, iid)->Unadvise(cookie);
  } catch (const EOleSysError&) {
    // The source may no longer offer the point; the connection is gone either way.
  }
  // Clearing the cookie makes a second call do nothing.
  cookie = 0;
}
