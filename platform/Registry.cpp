#include "platform/Registry.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/RegBuffer.h"
#include "platform/RegStore.h"

using RegFile::TRegKey;
using RegFile::TRegValue;
using RegStore::TRegStore;

namespace {

enum class THive { ClassesRoot, CurrentUser, LocalMachine };

constexpr REGSAM kSetValue = 0x0002;
constexpr REGSAM kCreateSubKey = 0x0004;

}  // namespace

// The names an enumeration goes through, kept while the stores they came from
// are unchanged: enumerating index by index costs the list once, not once per
// index.
struct TNameCache {
  std::vector<std::pair<const TRegStore*, std::uint64_t>> Versions;
  std::vector<std::string> Names;
};

// An open key is its hive and its path, not a node of a tree: a reload after
// another process changed the file replaces the tree.
struct HKEY__ {
  THive Hive;
  std::vector<std::string> Path;
  REGSAM Access;
  TNameCache KeyNames{};
  TNameCache ValueNames{};
};

namespace {

HKEY__ gClassesRoot{THive::ClassesRoot, {}, KEY_ALL_ACCESS};
HKEY__ gCurrentUser{THive::CurrentUser, {}, KEY_ALL_ACCESS};
HKEY__ gLocalMachine{THive::LocalMachine, {}, KEY_ALL_ACCESS};

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::string(value) : fallback;
}

std::string UserStorePath() {
  const std::string own = EnvOr("ZELVO_REGISTRY", "");
  if (!own.empty()) return own;
  std::string config = EnvOr("XDG_CONFIG_HOME", "");
  if (config.empty() || config[0] != '/') {  // a relative value is to be ignored
    std::string home = EnvOr("HOME", "");
    if (home.empty()) {
      if (const passwd* user = ::getpwuid(::getuid())) home = user->pw_dir;
    }
    config = home + "/.config";
  }
  return config + "/kelvora/registry.reg";
}

// Where one key of an open handle lives: a store and a path in it.
struct TView {
  TRegStore* Store;
  std::vector<std::string> Path;
  bool Writable;
};

// The stores, the open handles and the lock that guards them. The lock is
// recursive: a transaction holds it across the calls within it.
class TRegistryState {
public:
  std::recursive_mutex Lock;

  bool IsValid(HKEY key) const {
    return key == &gClassesRoot || key == &gCurrentUser || key == &gLocalMachine ||
           FOpen.count(key) != 0;
  }

  HKEY Open(THive hive, std::vector<std::string> path, REGSAM access) {
    auto key = std::make_unique<HKEY__>(HKEY__{hive, std::move(path), access});
    HKEY handle = key.get();
    FOpen.emplace(handle, std::move(key));
    return handle;
  }

  bool Close(HKEY key) { return FOpen.erase(key) != 0; }

  // The stores behind a key, the one that takes writes first. The classes
  // root is the per-user classes over the machine's.
  std::vector<TView> Views(THive hive, const std::vector<std::string>& path) {
    if (hive == THive::CurrentUser) return {TView{&User(), path, true}};
    if (hive == THive::LocalMachine) return {TView{&Machine(), path, FMachineWrites}};
    std::vector<std::string> classes{"Software", "Classes"};
    classes.insert(classes.end(), path.begin(), path.end());
    return {TView{&User(), classes, true}, TView{&Machine(), classes, FMachineWrites}};
  }

  void SetMachineWrites(bool enabled) { FMachineWrites = enabled; }
  bool MachineWrites() const { return FMachineWrites; }

  // A registry call starts and ends: each store looks at its file once in it.
  void BeginCall() {
    ForEachMade([](TRegStore& store) { store.BeginCall(); });
  }
  void EndCall() {
    ForEachMade([](TRegStore& store) { store.EndCall(); });
  }
  // What failed on a store in the call, the per-user store's first.
  std::string Failure() const {
    std::string failure;
    ForEachMade([&failure](const TRegStore& store) {
      if (failure.empty()) failure = store.Failure();
    });
    return failure;
  }
  // Without making the machine store to ask.
  bool MachineInTransaction() const { return FMachine && FMachine->InTransaction(); }

  TRegStore& User() {
    if (!FUser) FUser = std::make_unique<TRegStore>(UserStorePath(), "HKEY_CURRENT_USER", 0600, 0700);
    return *FUser;
  }

  void Reload() {
    if (FUser && FUser->InTransaction()) return;  // the store holds the lock and the changes
    FUser.reset();
    FMachine.reset();
    // New stores may take the old ones' addresses.
    for (HKEY root : {&gClassesRoot, &gCurrentUser, &gLocalMachine}) ForgetNames(*root);
    for (auto& open : FOpen) ForgetNames(*open.second);
  }

  TRegStore& Machine() {
    if (!FMachine) {
      FMachine = std::make_unique<TRegStore>(
          EnvOr("ZELVO_MACHINE_REGISTRY", "/etc/kelvora/registry.reg"), "HKEY_LOCAL_MACHINE", 0644, 0755);
    }
    return *FMachine;
  }

private:
  // The stores made so far, the per-user one first.
  template <typename TAction>
  void ForEachMade(TAction action) const {
    for (TRegStore* store : {FUser.get(), FMachine.get()}) {
      if (store) action(*store);
    }
  }

  static void ForgetNames(HKEY__& key) {
    key.KeyNames = {};
    key.ValueNames = {};
  }

  std::unique_ptr<TRegStore> FUser;
  std::unique_ptr<TRegStore> FMachine;
  bool FMachineWrites = false;
  std::unordered_map<HKEY, std::unique_ptr<HKEY__>> FOpen;
};

// The failure of this thread's last registry call on a store, as Win32 keeps
// a thread's last error.
thread_local std::string tLastFailure;

// One call on the stores, and what it leaves for RegStoreFailure().
class TStoreCall {
public:
  explicit TStoreCall(TRegistryState& state) : FState(state) { FState.BeginCall(); }
  ~TStoreCall() { FState.EndCall(); }
  TStoreCall(const TStoreCall&) = delete;
  TStoreCall& operator=(const TStoreCall&) = delete;
  LONG Finish(LONG result) {
    tLastFailure = result == ERROR_SUCCESS ? std::string() : FState.Failure();
    return result;
  }

private:
  TRegistryState& FState;
};

// Never destroyed: destructors of other static objects may still use keys.
TRegistryState& State() {
  static TRegistryState* const state = new TRegistryState;
  return *state;
}

std::vector<std::string> Join(const std::vector<std::string>& base, const char* subKey) {
  std::vector<std::string> path = base;
  if (subKey) {
    for (std::string& name : RegFile::SplitPath(subKey)) path.push_back(std::move(name));
  }
  return path;
}

bool ValidKeyName(const std::vector<std::string>& path) {
  for (const std::string& name : path) {
    for (const char c : name) {
      if (static_cast<unsigned char>(c) < 0x20) return false;  // would break the key's line
    }
  }
  return true;
}

// A store that exists but cannot be read is not an empty one.
LONG ReadFailure(std::vector<TView>& views) {
  for (TView& view : views) {
    view.Store->Read(view.Writable);
    const LONG result = view.Store->ReadResult();
    if (result != ERROR_SUCCESS) return result;
  }
  return ERROR_SUCCESS;
}

bool KeyExists(std::vector<TView>& views) {
  for (TView& view : views) {
    if (view.Store->Read(view.Writable).FindPath(view.Path)) return true;
  }
  return false;
}

// Names of subkeys or of values over all views, the first view's first; a
// name the first view has hides the same name further down.
template <typename TNames>
std::vector<std::string> MergedNames(std::vector<TView>& views, TNames names) {
  std::vector<std::string> result;
  std::unordered_set<std::string> seen;
  for (TView& view : views) {
    const TRegKey* key = view.Store->Read(view.Writable).FindPath(view.Path);
    if (!key) continue;
    for (const std::string& name : names(*key)) {
      if (seen.insert(AnsiUpperCase(name)).second) result.push_back(name);
    }
  }
  return result;
}

std::vector<std::string> SubKeyNames(std::vector<TView>& views) {
  return MergedNames(views, [](const TRegKey& key) {
    std::vector<std::string> names;
    for (const auto& sub : key.SubKeys()) names.push_back(sub->Name());
    return names;
  });
}

std::vector<std::string> ValueNames(std::vector<TView>& views) {
  return MergedNames(views, [](const TRegKey& key) {
    std::vector<std::string> names;
    for (const TRegValue& value : key.Values()) names.push_back(value.Name);
    return names;
  });
}

// The names of cache, taken again when a store behind views changed.
template <typename TList>
const std::vector<std::string>& CachedNames(TNameCache& cache, std::vector<TView>& views, TList list) {
  std::vector<std::pair<const TRegStore*, std::uint64_t>> versions;
  for (TView& view : views) {
    view.Store->Read(view.Writable);
    versions.emplace_back(view.Store, view.Store->Version());
  }
  if (versions != cache.Versions) {
    cache.Names = list(views);
    cache.Versions = std::move(versions);
  }
  return cache.Names;
}

// A copy, since the next read may replace the tree.
bool FindValue(std::vector<TView>& views, const std::string& name, TRegValue& found) {
  for (TView& view : views) {
    const TRegKey* key = view.Store->Read(view.Writable).FindPath(view.Path);
    const TRegValue* value = key ? key->FindValue(name) : nullptr;
    if (value) {
      found = *value;
      return true;
    }
  }
  return false;
}

// Removes what holds(key) finds in every view that has it; denied when a view
// that has it cannot be written and no other was changed.
template <typename THolds, typename TRemove>
LONG RemoveEverywhere(std::vector<TView>& views, THolds holds, TRemove remove) {
  bool found = false;
  bool denied = false;
  for (TView& view : views) {
    const TRegKey* key = view.Store->Read(view.Writable).FindPath(view.Path);
    if (!key || !holds(*key)) continue;
    if (!view.Writable) {
      denied = true;
      continue;
    }
    const LONG result = view.Store->Modify([&](TRegKey& root, bool& changed) {
      TRegKey* target = root.FindPath(view.Path);
      changed = target && remove(*target);
      return ERROR_SUCCESS;
    });
    if (result != ERROR_SUCCESS) return result;
    found = true;
  }
  if (found) return ERROR_SUCCESS;
  return denied ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
}

// REG_SZ data is kept without its terminator.
LONG CopyData(const TRegValue& value, DWORD* type, BYTE* data, DWORD* length) {
  if (type) *type = value.Type;
  return RegBuffer::HandOutData(value.Data, value.Type == REG_SZ, data, length);
}

// Runs one call under the registry lock with a checked handle.
template <typename TCall>
LONG WithKey(HKEY key, TCall call) {
  TRegistryState& state = State();
  std::lock_guard<std::recursive_mutex> lock(state.Lock);
  if (!state.IsValid(key)) return ERROR_INVALID_HANDLE;
  TStoreCall storeCall(state);
  return storeCall.Finish(call(state));
}

// As WithKey, for calls on the key itself, which must still exist.
template <typename TCall>
LONG WithExistingKey(HKEY key, TCall call) {
  return WithKey(key, [&](TRegistryState& state) {
    std::vector<TView> views = state.Views(key->Hive, key->Path);
    const LONG unreadable = ReadFailure(views);
    if (unreadable != ERROR_SUCCESS) return unreadable;
    if (!key->Path.empty() && !KeyExists(views)) return ERROR_KEY_DELETED;
    return call(views);
  });
}

}  // namespace

const HKEY HKEY_CLASSES_ROOT = &gClassesRoot;
const HKEY HKEY_CURRENT_USER = &gCurrentUser;
const HKEY HKEY_LOCAL_MACHINE = &gLocalMachine;

LONG RegOpenKeyEx(HKEY key, const char* subKey, DWORD, REGSAM sam, HKEY* result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  return WithKey(key, [&](TRegistryState& state) {
    std::vector<std::string> path = Join(key->Path, subKey);
    std::vector<TView> views = state.Views(key->Hive, path);
    const LONG unreadable = ReadFailure(views);
    if (unreadable != ERROR_SUCCESS) return unreadable;
    if (!path.empty() && !KeyExists(views)) return ERROR_FILE_NOT_FOUND;
    *result = state.Open(key->Hive, std::move(path), sam);
    return ERROR_SUCCESS;
  });
}

LONG RegCreateKeyEx(HKEY key, const char* subKey, DWORD, char*, DWORD, REGSAM sam, void*,
                    HKEY* result, DWORD* disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  return WithKey(key, [&](TRegistryState& state) {
    std::vector<std::string> path = Join(key->Path, subKey);
    if (!ValidKeyName(path)) return ERROR_INVALID_PARAMETER;
    std::vector<TView> views = state.Views(key->Hive, path);
    if (views.front().Path.size() > RegFile::MaxDepth) return ERROR_INVALID_PARAMETER;
    const LONG unreadable = ReadFailure(views);
    if (unreadable != ERROR_SUCCESS) return unreadable;
    DWORD how = REG_OPENED_EXISTING_KEY;
    if (!path.empty() && !KeyExists(views)) {
      if (!(key->Access & kCreateSubKey) || !views.front().Writable) return ERROR_ACCESS_DENIED;
      const LONG created = views.front().Store->Modify([&](TRegKey& root, bool& changed) {
        root.AddPath(views.front().Path);
        changed = true;
        return ERROR_SUCCESS;
      });
      if (created != ERROR_SUCCESS) return created;
      how = REG_CREATED_NEW_KEY;
    }
    if (disposition) *disposition = how;
    *result = state.Open(key->Hive, std::move(path), sam);
    return ERROR_SUCCESS;
  });
}

LONG RegCloseKey(HKEY key) {
  if (key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE) {
    return ERROR_SUCCESS;
  }
  TRegistryState& state = State();
  std::lock_guard<std::recursive_mutex> lock(state.Lock);
  return state.Close(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegEnumKeyEx(HKEY key, DWORD index, char* name, DWORD* nameLength, DWORD*, char* className,
                  DWORD* classLength, void*) {
  return WithExistingKey(key, [&](std::vector<TView>& views) {
    const std::vector<std::string>& names = CachedNames(key->KeyNames, views, SubKeyNames);
    if (index >= names.size()) return ERROR_NO_MORE_ITEMS;
    if (classLength) {
      if (className && *classLength > 0) className[0] = '\0';
      *classLength = 0;
    }
    return RegBuffer::HandOutName(names[index], name, nameLength);
  });
}

LONG RegEnumValue(HKEY key, DWORD index, char* name, DWORD* nameLength, DWORD*, DWORD* type,
                  BYTE* data, DWORD* dataLength) {
  return WithExistingKey(key, [&](std::vector<TView>& views) {
    const std::vector<std::string>& names = CachedNames(key->ValueNames, views, ValueNames);
    if (index >= names.size()) return ERROR_NO_MORE_ITEMS;
    TRegValue value;
    FindValue(views, names[index], value);
    const LONG copied = RegBuffer::HandOutName(names[index], name, nameLength);
    if (copied != ERROR_SUCCESS) return copied;
    return CopyData(value, type, data, dataLength);
  });
}

LONG RegQueryValueEx(HKEY key, const char* name, DWORD*, DWORD* type, BYTE* data,
                     DWORD* dataLength) {
  return WithExistingKey(key, [&](std::vector<TView>& views) {
    TRegValue value;
    if (!FindValue(views, name ? name : "", value)) return ERROR_FILE_NOT_FOUND;
    return CopyData(value, type, data, dataLength);
  });
}

LONG RegSetValueEx(HKEY key, const char* name, DWORD, DWORD type, const BYTE* data,
                   DWORD dataLength) {
  if (!data && dataLength > 0) return ERROR_INVALID_PARAMETER;
  std::string bytes = data ? std::string(reinterpret_cast<const char*>(data), dataLength) : "";
  if (type == REG_SZ) {
    bytes = bytes.substr(0, bytes.find('\0'));  // the counted terminator, if any
  } else if (type == REG_DWORD && bytes.size() != 4) {
    return ERROR_INVALID_PARAMETER;
  }
  return WithExistingKey(key, [&](std::vector<TView>& views) {
    TView& target = views.front();
    if (!(key->Access & kSetValue) || !target.Writable) return ERROR_ACCESS_DENIED;
    return target.Store->Modify([&](TRegKey& root, bool& changed) {
      root.AddPath(target.Path).SetValue(name ? name : "", type, bytes);
      changed = true;
      return ERROR_SUCCESS;
    });
  });
}

LONG RegDeleteValue(HKEY key, const char* name) {
  const std::string valueName = name ? name : "";
  return WithExistingKey(key, [&](std::vector<TView>& views) {
    if (!(key->Access & kSetValue)) return ERROR_ACCESS_DENIED;
    return RemoveEverywhere(
        views, [&](const TRegKey& at) { return at.FindValue(valueName) != nullptr; },
        [&](TRegKey& at) { return at.RemoveValue(valueName); });
  });
}

namespace {

// Deletes subKey of key in every view, after check(views of the subkey)
// allowed it.
template <typename TCheck>
LONG DeleteSubKey(HKEY key, const char* subKey, TCheck check) {
  return WithExistingKey(key, [&](std::vector<TView>& views) {
    const std::vector<std::string> below = RegFile::SplitPath(subKey ? subKey : "");
    if (below.empty()) return ERROR_INVALID_PARAMETER;
    std::vector<TView> targets = views;
    for (TView& view : targets) view.Path.insert(view.Path.end(), below.begin(), below.end());
    if (!KeyExists(targets)) return ERROR_FILE_NOT_FOUND;
    const LONG allowed = check(targets);
    if (allowed != ERROR_SUCCESS) return allowed;
    // Each view removes the last name from its parent.
    for (TView& view : targets) view.Path.pop_back();
    const std::string& last = below.back();
    return RemoveEverywhere(
        targets, [&](const TRegKey& parent) { return parent.FindKey(last) != nullptr; },
        [&](TRegKey& parent) { return parent.RemoveKey(last); });
  });
}

}  // namespace

LONG RegDeleteKey(HKEY key, const char* subKey) {
  return DeleteSubKey(key, subKey, [](std::vector<TView>& target) {
    return SubKeyNames(target).empty() ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
  });
}

LONG RegDeleteTree(HKEY key, const char* subKey) {
  if (subKey && *subKey) {
    return DeleteSubKey(key, subKey, [](std::vector<TView>&) { return ERROR_SUCCESS; });
  }
  // No subkey: the key keeps itself and loses everything in it.
  return WithExistingKey(key, [&](std::vector<TView>& views) {
    const LONG result = RemoveEverywhere(
        views, [](const TRegKey& at) { return !at.Values().empty() || !at.SubKeys().empty(); },
        [](TRegKey& at) {
          at.Clear();
          return true;
        });
    return result == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : result;  // already empty
  });
}

void RegSetMachineWrites(bool enabled) {
  TRegistryState& state = State();
  std::lock_guard<std::recursive_mutex> lock(state.Lock);
  state.SetMachineWrites(enabled);
}

void RegReloadStores() {
  TRegistryState& state = State();
  std::lock_guard<std::recursive_mutex> lock(state.Lock);
  state.Reload();
}

// With machine writes on, the machine store takes part too: each store's
// changes go in as one (the per-user store's first).
LONG RegBeginTransaction() {
  TRegistryState& state = State();
  state.Lock.lock();  // held until the matching end
  TStoreCall storeCall(state);
  const bool machine = state.User().InTransaction() ? state.MachineInTransaction() : state.MachineWrites();
  LONG result = state.User().BeginTransaction();
  if (result == ERROR_SUCCESS && machine) {
    result = state.Machine().BeginTransaction();
    if (result != ERROR_SUCCESS) state.User().EndTransaction(false);
  }
  if (result != ERROR_SUCCESS) state.Lock.unlock();
  return storeCall.Finish(result);
}

LONG RegEndTransaction(bool commit) {
  TRegistryState& state = State();
  std::lock_guard<std::recursive_mutex> lock(state.Lock);
  if (!state.User().InTransaction()) return ERROR_INVALID_PARAMETER;
  TStoreCall storeCall(state);
  LONG result = state.User().EndTransaction(commit);
  if (state.MachineInTransaction()) {
    const LONG machine = state.Machine().EndTransaction(commit && result == ERROR_SUCCESS);
    if (result == ERROR_SUCCESS) result = machine;
  }
  state.Lock.unlock();  // the one taken at the beginning
  return storeCall.Finish(result);
}

std::string RegStoreFailure() { return tLastFailure; }
