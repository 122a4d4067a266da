// The sample server end to end: registered into a temporary store, loaded
// through the registry, called early- and late-bound.
#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/CodePage.h"
#include "platform/RegStore.h"
#include "tests/platform/ole/OleTestServer.h"

namespace {

// Literals in this source are UTF-8, while the server's strings are compared in the ANSI code
// page, so Cyrillic text has to be converted before it is passed or expected.
std::string Ansi(const char* utf8) { return Utf8ToAnsi(utf8); }

bool ServerLoaded() {
  // RTLD_NOLOAD yields a handle only if the library is already in the process. That handle counts
  // as a reference of its own, so without the dlclose the probe itself would keep the server
  // loaded and spoil the unload test.
  void* handle = dlopen(TSampleServerTest::ServerPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

// The thread's error information, as "source: description".
std::string TakeErrorInfo(GUID* guid = nullptr) {
  TComPtr<IErrorInfo> info;
  // GetErrorInfo hands the error object over and clears the thread's slot, so a second call
  // without a new failure gives "(none)". In that case guid is left unwritten.
  if (GetErrorInfo(0, info.Put()) != S_OK) return "(none)";
  TBStr source, description;
  info->GetSource(source.Put());
  info->GetDescription(description.Put());
  if (guid) info->GetGUID(guid);
  return source.ToAnsi() + ": " + description.ToAnsi();
}

// Each notification is appended to Received, so a test can check the number, order and text of the
// calls from one string. The fixed answer 42 lets it tell a reply that came from the sink from the
// -1 that Fire gives without one.
class TSink : public TAutoObject<ISampleEvents> {
public:
  HRESULT STDMETHODCALLTYPE Notify(LONG Code, BSTR Text, BYTE* Answer) override {
    // Code 5 with the text "чек" adds "5 чек;", and a null Text adds only the code and separator,
    // as in "8 ;".
    Received += Format("%d %s;", Code, BStrToAnsi(Text).c_str());
    *Answer = 42;
    return S_OK;
  }
  std::string Received;
};

// An object that offers ISampleNote but not ISampleEvents, so that Advise has something to refuse.
// The test calls none of its methods, hence the bare E_NOTIMPL.
class TNotASink : public TAutoObject<ISampleNote> {
  HRESULT STDMETHODCALLTYPE get_Text(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Text(BSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Kind(LONG*) override { return E_NOTIMPL; }
};

using Registration = TSampleServerTest;
using CallingTheServer = TSampleServerTest;
using ConnectionPoints = TSampleServerTest;
using Loading = TSampleServerTest;

// The body expects the server to be registered in the user's store already. It first reads the
// keys back one by one, then unregisters the server itself and expects the same keys to be gone.
// ClassValue gives "-" for a key that does not exist.
TEST_F(Registration, WritesClassesProgIdsAndTypeLibrary) {
  const std::string calc = "CLSID\\" + GUIDToString(CLSID_SampleCalc);
  const std::string note = "CLSID\\" + GUIDToString(CLSID_SampleNote);
  const std::string lib = "TypeLib\\" + GUIDToString(LIBID_ZelvoSample);
  EXPECT_EQ(ClassValue(calc), Ansi("Калькулятор"));
  EXPECT_EQ(ClassValue(calc + "\\InprocServer32"), ServerPath());
  EXPECT_EQ(ClassValue(calc + "\\InprocServer32", "ThreadingModel"), "Apartment");
  EXPECT_EQ(ClassValue(calc + "\\ProgID"), "Sample.Calc");
  EXPECT_EQ(ClassValue(calc + "\\TypeLib"), GUIDToString(LIBID_ZelvoSample));
  EXPECT_EQ(ClassValue("Sample.Calc\\CLSID"), GUIDToString(CLSID_SampleCalc));
  EXPECT_EQ(ClassValue("Sample.Calc"), Ansi("Калькулятор"));
  // The later factory for the class is the one registered.
  EXPECT_EQ(ClassValue(note), Ansi("Заметка 2"));
  EXPECT_EQ(ClassValue(note + "\\InprocServer32", "ThreadingModel"), "Apartment");
  EXPECT_EQ(ClassValue(lib + "\\1.0"), Ansi("Пример сервера"));
  // Below the version come the locale, 0 for neutral, and the platform, whose value is the path of
  // the file that holds the library.
  EXPECT_EQ(ClassValue(lib + "\\1.0\\0\\linux"), ServerPath());
  EXPECT_EQ(ClassValue(calc + "\\VersionIndependentProgID"), "Sample.Calc");
  // Each interface of the library, for the type-library marshaller.
  std::vector<std::string> interfaces;
  for (const TInterfaceInfo* info : {&ISampleCalc::InterfaceInfo(), &ISampleNote::InterfaceInfo(),
                                     &ISampleEvents::InterfaceInfo()}) {
    // The key is a copy, not a reference to the element: the next emplace_back may move the
    // vector's storage.
    const std::string key = interfaces.emplace_back("Interface\\" + GUIDToString(info->Iid()));
    EXPECT_EQ(ClassValue(key), info->Name());
    EXPECT_EQ(ClassValue(key + "\\ProxyStubClsid32"), "{00020424-0000-0000-C000-000000000046}");
    EXPECT_EQ(ClassValue(key + "\\TypeLib"), GUIDToString(LIBID_ZelvoSample));
    EXPECT_EQ(ClassValue(key + "\\TypeLib", "Version"), "1.0");
  }
  // The keys above are built from the same constants that the server uses, so both sides would
  // change together. This spelled-out identifier is fixed and would show such a change. It is the
  // first entry because ISampleCalc heads the list of the loop.
  EXPECT_EQ(interfaces.front(), "Interface\\{5A3F0C10-7B1E-4C2D-9E8F-10A2B3C4D512}");
  EXPECT_EQ(ClassValue(interfaces.front()), "ISampleCalc");

  std::string message;
  // The second argument, true, asks for unregistration; the same call with false registers.
  ASSERT_EQ(RegisterServerLibrary(ServerPath(), true, message), S_OK) << message;
  // From here the vector is the list of all keys that must have vanished, the interfaces together
  // with the classes, ProgIDs and library.
  interfaces.insert(interfaces.end(), {calc, note, "Sample.Calc", "Sample.Note", lib});
  for (const std::string& key : interfaces) EXPECT_EQ(ClassValue(key), "-") << key;
  // Activation has to fail as well, which shows that nothing still resolves the class once its
  // keys are gone.
  EXPECT_EQ(CoCreateInstance(CLSID_SampleCalc, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             TComPtr<IUnknown>().PutVoid()),
            REGDB_E_CLASSNOTREG);
}

TEST_F(Registration, ProgramRegistersAndUnregistersByPath) {
  const std::string output = (Folder() / "out.txt").string();
  // Runs the registration program as a separate process and returns its exit code and everything
  // it printed. Output goes through a file because std::system reports only a status; each run
  // overwrites the file of the one before.
  auto run = [&](const std::string& args) {
    const int status = std::system((std::string(REGSVR_PATH) + " " + args + " >" + output + " 2>&1").c_str());
    // The program changed the store from outside this process, so the stores are read again before
    // ClassValue looks at them.
    RegReloadStores();
    std::stringstream text;
    text << std::ifstream(output).rdbuf();
    return std::make_pair(WEXITSTATUS(status), text.str());
  };
  // The fixture's registration is removed first, so that the keys found after the next run can
  // only come from that run.
  auto [code, text] = run("-u " + ServerPath());
  EXPECT_EQ(code, 0) << text;
  EXPECT_NE(text.find("DllUnregisterServer"), std::string::npos) << text;
  EXPECT_EQ(ClassValue("Sample.Calc\\CLSID"), "-");

  std::tie(code, text) = run(ServerPath());
  EXPECT_EQ(code, 0) << text;
  EXPECT_EQ(ClassValue("Sample.Calc\\CLSID"), GUIDToString(CLSID_SampleCalc));

  std::tie(code, text) = run((Folder() / "missing.so").string());
  // The exit code tells the kind of failure: 3 for a library that cannot be loaded, 1 below for a
  // call without arguments.
  EXPECT_EQ(code, 3);
  EXPECT_NE(text.find("missing.so"), std::string::npos) << text;
  std::tie(code, text) = run("");
  EXPECT_EQ(code, 1);
  EXPECT_NE(text.find("usage"), std::string::npos) << text;
}

// Registering and unregistering are one change of the store each: killed at
// its first write to the file, either leaves all of its keys there or none.
TEST_F(Registration, IsOneChangeOfTheStore) {
  const std::string calc = "CLSID\\" + GUIDToString(CLSID_SampleCalc);
  const std::string keys[] = {calc, calc + "\\InprocServer32", "Sample.Calc\\CLSID", "Sample.Note",
                              "TypeLib\\" + GUIDToString(LIBID_ZelvoSample) + "\\1.0\\0\\linux"};
  // The order matters. The store starts out registered, so unregistering comes first; its result,
  // a store without the keys, is then the starting point for registering.
  for (const bool unregister : {true, false}) {
    // The work is done in a child because the kill has to end a whole process, without any
    // cleanup, while the test goes on and inspects the file.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      RegStore::SetWriteHook([](RegStore::TWriteStage stage) {
        // The child dies as soon as the first new file has taken its place. Were the keys spread
        // over several writes, only those of the first would be in the file. Other stages return 0
        // and let the write go on.
        if (stage == RegStore::TWriteStage::Renamed) raise(SIGKILL);
        return 0;
      });
      std::string message;
      RegisterServerLibrary(ServerPath(), unregister, message);
      // Reached only if no write got as far as the rename; the parent then sees a normal exit and
      // its assertion on SIGKILL fails. _exit keeps the child from running the test program's own
      // exit handlers.
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "unregister " << unregister;
    // The parent still has its view from before the child's change.
    RegReloadStores();
    // The comparison is of two truth values: after unregistering every key must be missing, after
    // registering none may be. A mixture fails for at least one key in either pass.
    for (const std::string& key : keys) EXPECT_EQ(ClassValue(key) == "-", unregister) << key;
  }
}

// A store path that is no regular file is refused, and left as it is.
TEST_F(Registration, ProgramRefusesAStoreThatIsNoFile) {
  // A FIFO without a writer blocks whoever opens it for reading, so a program that did not check
  // the file type would hang. The timeout below ends such a run, and its exit code would differ
  // from the expected 4.
  const std::string fifo = (Folder() / "fifo").string();
  const std::string link = (Folder() / "link.reg").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink(fifo, link);
  const std::string output = (Folder() / "out.txt").string();
  const int status = std::system(("ZELVO_REGISTRY=" + link + " timeout 60 " + REGSVR_PATH + " " + ServerPath() +
                                  " >" + output + " 2>&1").c_str());
  std::stringstream text;
  text << std::ifstream(output).rdbuf();
  EXPECT_EQ(WEXITSTATUS(status), 4) << text.str();
  EXPECT_NE(text.str().find("Cannot read the registry store " + link + ": not a regular file"), std::string::npos)
      << text.str();
  // A store that is replaced by renaming a new file over the path would turn the link into a
  // regular file. Both the link and its target must still be what they were.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

// The machine store of a test, in its folder; the per-user store stays.
class TMachineStore {
public:
  // The variable must be set before the reload, which is what makes this process use the new path.
  // Programs started with std::system inherit the variable and so work on the same file.
  explicit TMachineStore(const std::filesystem::path& file) {
    ::setenv("ZELVO_MACHINE_REGISTRY", file.c_str(), 1);
    RegReloadStores();
  }
  ~TMachineStore() {
    ::unsetenv("ZELVO_MACHINE_REGISTRY");
    // Reloading after the variable is gone keeps the machine store of this test from being seen by
    // the ones that follow.
    RegReloadStores();
  }
};

// The default value of a key as clients see it, through HKEY_CLASSES_ROOT.
std::string ClassesRootValue(const std::string& key) {
  // HKEY_CLASSES_ROOT shows the user's and the machine's classes together, whereas ClassValue
  // reports the user's store alone. A missing key gives "-" in both, so the results can be
  // compared in the same way.
  TRegistry reg;
  reg.RootKey = HKEY_CLASSES_ROOT;
  return reg.OpenKeyReadOnly(key) ? reg.ReadString("") : "-";
}

// Goes through the registrations in turn: machine only, then machine and user, then user only,
// then neither. The InprocServer32 value seen through HKEY_CLASSES_ROOT tells which one is in
// effect.
TEST_F(Registration, MachineWideServesEveryUserAndTheUsersOwnWins) {
  const std::filesystem::path machineFile = Folder() / "machine.reg";
  TMachineStore machine(machineFile);
  const std::string inproc = "CLSID\\" + GUIDToString(CLSID_SampleCalc) + "\\InprocServer32";
  auto regsvr = [&](const std::string& args) {
    const std::string command = std::string(REGSVR_PATH) + " -s " + args + " >" + (Folder() / "out.txt").string() + " 2>&1";
    const int status = std::system(command.c_str());
    RegReloadStores();
    return WEXITSTATUS(status);
  };
  // Another user: only the machine's registration.
  std::string message;
  // The fixture registered the server for the user; left in place, that entry would hide the
  // machine's and the checks below would prove nothing.
  ASSERT_EQ(RegisterServerLibrary(ServerPath(), true, message), S_OK) << message;
  ASSERT_EQ(regsvr("--machine " + ServerPath()), 0);
  std::stringstream text;
  // The file is read as plain text, past the registry classes, to show that the keys really went
  // to the machine's file under HKEY_LOCAL_MACHINE.
  text << std::ifstream(machineFile).rdbuf();
  EXPECT_NE(text.str().find("[HKEY_LOCAL_MACHINE\\Software\\Classes\\Sample.Calc\\CLSID]"), std::string::npos)
      << text.str();
  EXPECT_EQ(ClassValue("Sample.Calc\\CLSID"), "-") << "the user's store stays untouched";
  EXPECT_EQ(ClassesRootValue(inproc), ServerPath());
  // The class can be activated from the machine's entry alone. The object is a temporary and is
  // released at the end of this statement, so the call that follows can let go of the library.
  EXPECT_EQ(OleCallMethod(CreateOleObject("Sample.Calc").Get(), "Add", {TOleVariant(LONG(2)), TOleVariant(LONG(3))})
                .AsInteger(),
            5);
  CoFreeUnusedLibraries();

  // A user's own registration of another copy is the one that is found.
  const std::filesystem::path copy = Folder() / "copy-of-server.so";
  // The copy differs from the first server only by its path, and that path is what shows whose
  // registration was found.
  std::filesystem::copy_file(ServerPath(), copy);
  ASSERT_EQ(regsvr(copy.string()), 0);
  EXPECT_EQ(ClassesRootValue(inproc), copy.string());

  // Unregistering machine-wide leaves the user's registration alone.
  ASSERT_EQ(regsvr("-u --machine " + ServerPath()), 0);
  EXPECT_EQ(ClassesRootValue(inproc), copy.string());
  ASSERT_EQ(regsvr("-u " + copy.string()), 0);
  EXPECT_EQ(ClassesRootValue(inproc), "-");
}

TEST_F(CallingTheServer, ByProgIdEarlyAndLateBoundAgree) {
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(u"Sample.Calc", &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_SampleCalc);
  EXPECT_EQ(ClassIDToProgID(CLSID_SampleNote), "Sample.Note");

  TComPtr<IDispatch> disp = CreateOleObject("Sample.Calc");
  // The late-bound and the typed pointer refer to one object, so a value set through either can be
  // read back through the other.
  TComPtr<ISampleCalc> calc = disp.As<ISampleCalc>();
  ASSERT_TRUE(calc);
  // ISampleCalc derives from IDispatch, and asking the object for IDispatch must give that same
  // base, not a separate dispatch object.
  EXPECT_EQ(static_cast<IDispatch*>(calc.Get()), disp.Get()) << "IDispatch is the dual interface";

  ASSERT_EQ(calc->put_Value(7), S_OK);
  // Member names are matched without regard to case: "value" here and "ADD" below find Value and
  // Add.
  EXPECT_EQ(OleGetProperty(disp.Get(), "value").AsInteger(), 7);
  // The string "12" is converted to the LONG that the property takes, and the typed getter then
  // returns 12.
  OleSetProperty(disp.Get(), "Value", TOleVariant(Ansi("12")));
  LONG value = 0;
  calc->get_Value(&value);
  EXPECT_EQ(value, 12);

  LONG sum = 0;
  ASSERT_EQ(calc->Add(2, 3, &sum), S_OK);
  // The string "3" is converted as well, so the late-bound call gives 5, the same sum as the typed
  // one.
  EXPECT_EQ(OleCallMethod(disp.Get(), "ADD", {TOleVariant(LONG(2)), TOleVariant("3")}).AsInteger(), sum);

  const DATE when = EncodeDateTime(2008, 2, 29, 12, 0, 0, 0);
  TBStr early;
  ASSERT_EQ(calc->Describe(1.5, when, VARIANT_TRUE, CY{25000}, TBStr(Ansi("текст")).Get(), early.Put()), S_OK);
  // Every argument but the last has another type than its parameter and must be converted on the
  // way. "1.5" becomes a DOUBLE, the date text becomes 39507.5 where the half is noon, -1 becomes
  // VARIANT_TRUE, and "2.5" becomes a currency of 25000, since CY counts ten-thousandths. Only
  // then do both texts agree.
  const TOleVariant late = OleCallMethod(
      disp.Get(), "Describe",
      {TOleVariant("1.5"), TOleVariant("29.02.2008 12:00:00"), TOleVariant(LONG(-1)),
       TOleVariant("2.5"), TOleVariant(Ansi("текст"))});
  EXPECT_EQ(late.AsString(), early.ToAnsi());
  EXPECT_EQ(early.ToAnsi(), Ansi("1.5000|39507.5000|-1|25000|текст"));

  const TOleVariant stamp = OleGetProperty(disp.Get(), "Stamp");
  // The type has to stay VT_DATE; as a plain DOUBLE the value would print as a number.
  EXPECT_EQ(stamp.vt, VT_DATE);
  EXPECT_EQ(stamp.AsString(), "29.02.2008 12:30:00");

  // A VARIANT goes through unchanged.
  EXPECT_EQ(OleCallMethod(disp.Get(), "Echo", {TOleVariant(CY{123})}).vt, VT_CY);
  // A method without a result leaves the result variant empty.
  EXPECT_EQ(OleCallMethod(disp.Get(), "AboutBox").vt, VT_EMPTY);

  // An object property: the same object both ways.
  TComPtr<ISampleNote> note;
  ASSERT_EQ(calc->get_Note(note.Put()), S_OK);
  // The text is set through this late-bound pointer and read through the typed one, which works
  // only if both lead to the same note.
  const TOleVariant lateNote = OleGetProperty(disp.Get(), "Note");
  ASSERT_EQ(lateNote.vt, VT_DISPATCH);
  OleSetProperty(lateNote.pdispVal, "Text", TOleVariant(Ansi("записка")));
  TBStr text;
  note->get_Text(text.Put());
  EXPECT_EQ(text.ToAnsi(), Ansi("записка"));
}

TEST_F(CallingTheServer, OutParametersByReference) {
  TComPtr<IDispatch> disp = CreateOleObject(GUIDToString(CLSID_SampleCalc));
  LONG whole = 99;
  // The variable already holds a string, so the call has to replace a value and not just fill an
  // empty one. What it holds afterwards belongs to the test and is freed below.
  BSTR rest = AnsiToBStr("old");
  // Arguments of Invoke are stored last first. For Split(X, Whole, Rest) that puts X in args[2],
  // Whole in args[1] and Rest in args[0].
  VARIANT args[3];
  for (VARIANT& a : args) VariantInit(&a);
  args[2].vt = VT_R8;
  args[2].dblVal = 3.25;
  args[1].vt = VT_I4 | VT_BYREF;
  args[1].plVal = &whole;
  args[0].vt = VT_BSTR | VT_BYREF;
  args[0].pbstrVal = &rest;
  DISPPARAMS params{args, nullptr, 3, 0};
  const DISPID id = OleGetDispId(disp.Get(), "Split");
  ASSERT_EQ(disp->Invoke(id, GUID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr), S_OK);
  // 3.25 is split into the whole part 3 and the rest 0.25, and the rest arrives as text.
  EXPECT_EQ(whole, 3);
  EXPECT_EQ(BStrToAnsi(rest), "0.25");
  SysFreeString(rest);

  // Into a VARIANT variable, and dropped when passed by value.
  TOleVariant wholeVar;
  const TOleVariant ignored("ignored");
  // A VARIANT variable can take any type, so it receives the value with its own type, VT_I4,
  // without conversion.
  args[1].vt = VT_VARIANT | VT_BYREF;
  args[1].pvarVal = &wholeVar;
  args[0] = ignored;  // shares the string, owned by ignored
  ASSERT_EQ(disp->Invoke(id, GUID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(wholeVar.vt, VT_I4);
  EXPECT_EQ(wholeVar.lVal, 3);
  // args[0] is a flat copy that points to the same string. Had the call stored or freed anything
  // through it, this variant would now hold a changed or dangling string.
  EXPECT_EQ(ignored.AsString(), "ignored");

  // A variable of a type that cannot take the value at all: refused before
  // the call, nothing stored.
  IDispatch* object = nullptr;
  // Set to null again so that a string appearing here would betray that the method ran after all.
  rest = nullptr;
  args[2].dblVal = 1000.5;
  args[1].vt = VT_DISPATCH | VT_BYREF;
  args[1].ppdispVal = &object;
  args[0].vt = VT_BSTR | VT_BYREF;
  args[0].pbstrVal = &rest;
  // 99 is an index that three arguments cannot produce, so reading 1 afterwards proves that Invoke
  // wrote it. The value is set again before each later call, or the old 1 would pass for a new
  // one.
  UINT argErr = 99;
  EXPECT_EQ(disp->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, &argErr),
            DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argErr, 1u);
  EXPECT_EQ(rest, nullptr) << "not called";

  // A byte variable for the whole part 1000: known only after the call, and
  // the variable keeps its value.
  BYTE small = 7;
  // A BYTE ends at 255. The type as such can take a number, so the conflict shows only when the
  // method has delivered 1000.
  args[1].vt = VT_UI1 | VT_BYREF;
  args[1].pbVal = &small;
  argErr = 99;
  EXPECT_EQ(disp->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, &argErr),
            DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argErr, 1u);
  EXPECT_EQ(small, 7);
  // This time the method did run and may have left a string here. SysFreeString accepts null too,
  // so no test is needed.
  SysFreeString(rest);

  // A null reference cannot take anything either.
  args[1].vt = VT_I4 | VT_BYREF;
  args[1].plVal = nullptr;
  argErr = 99;
  EXPECT_EQ(disp->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, &argErr),
            DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argErr, 1u);
}

TEST_F(CallingTheServer, DispatchFailures) {
  TComPtr<IDispatch> disp = CreateOleObject("Sample.Calc");
  const DISPID add = OleGetDispId(disp.Get(), "add");
  EXPECT_EQ(add, ISampleCalc::DispId_Add);

  TBStr nameAdd("Add"), nameB("b"), nameX("x"), nameNone("Nothing");
  // The first name is the member, the ones after it are its parameters. A parameter's identifier
  // is its position from zero, so B gets 1.
  LPOLESTR names[] = {nameAdd.Get(), nameB.Get(), nameX.Get()};
  DISPID ids[3] = {};
  EXPECT_EQ(disp->GetIDsOfNames(GUID_NULL, names, 2, 0, ids), S_OK);
  EXPECT_EQ(ids[1], 1);
  // One unknown name makes the whole call fail, though the names before it are known; the unknown
  // one is marked with DISPID_UNKNOWN in its own slot.
  EXPECT_EQ(disp->GetIDsOfNames(GUID_NULL, names, 3, 0, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[2], DISPID_UNKNOWN);
  LPOLESTR none[] = {nameNone.Get()};
  EXPECT_EQ(disp->GetIDsOfNames(GUID_NULL, none, 1, 0, ids), DISP_E_UNKNOWNNAME);

  // Takes the arguments in the order of the declaration and turns them round for rgvarg.
  // namedCount may be 0 or 1 only, since there is a single identifier to point to: 1 marks the
  // last argument as the new value of a property.
  auto invoke = [&](DISPID id, WORD flags, std::vector<TOleVariant> callArgs, UINT* argErr = nullptr,
                    UINT namedCount = 0) {
    // These are flat copies. The strings in them stay owned by callArgs, which lives until the
    // lambda returns and therefore outlasts the call.
    std::vector<VARIANT> reversed(callArgs.rbegin(), callArgs.rend());
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{reversed.data(), namedCount ? &named : nullptr,
                      static_cast<UINT>(reversed.size()), namedCount};
    TOleVariant result;
    return disp->Invoke(id, GUID_NULL, 0, flags, &params, result.Put(), nullptr, argErr);
  };
  EXPECT_EQ(invoke(999, DISPATCH_METHOD, {}), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(invoke(add, DISPATCH_METHOD, {TOleVariant(LONG(1))}), DISP_E_BADPARAMCOUNT);
  UINT argErr = 77;
  // "x" is the first of two arguments, so after reversing it stands at index 1. In the next call
  // 1e12, too large for a LONG, is the last argument and fails at index 0.
  EXPECT_EQ(invoke(add, DISPATCH_METHOD, {TOleVariant("x"), TOleVariant(LONG(1))}, &argErr),
            DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argErr, 1u) << "rgvarg index of the first argument";
  EXPECT_EQ(invoke(add, DISPATCH_METHOD, {TOleVariant(LONG(1)), TOleVariant(1e12)}, &argErr),
            DISP_E_OVERFLOW);
  EXPECT_EQ(argErr, 0u);
  EXPECT_EQ(invoke(add, DISPATCH_METHOD, {TOleVariant(LONG(1)), TOleVariant(LONG(1))}, &argErr, 1),
            DISP_E_PARAMNOTFOUND) << "DISPID_PROPERTYPUT names no parameter of a method";
  EXPECT_EQ(argErr, 0u);
  // The member exists but has no setter, and that is reported just like an unknown member.
  EXPECT_EQ(invoke(ISampleCalc::DispId_Stamp, DISPATCH_PROPERTYPUT, {TOleVariant(1.0)}, nullptr, 1),
            DISP_E_MEMBERNOTFOUND) << "Stamp cannot be written";
  // A property put has to name its value DISPID_PROPERTYPUT, hence the 1 for the named count.
  EXPECT_EQ(invoke(ISampleCalc::DispId_Value, DISPATCH_PROPERTYPUT, {TOleVariant(LONG(5))}, nullptr, 1),
            S_OK);
  EXPECT_EQ(OleGetProperty(disp.Get(), "Value").AsInteger(), 5);

  // The client helper turns the failed result into an exception that keeps the code and mentions
  // the member's name.
  try {
    OleCallMethod(disp.Get(), "Add", {TOleVariant(LONG(1))});
    FAIL() << "no exception";
  } catch (const EOleSysError& e) {
    EXPECT_EQ(e.ErrorCode, DISP_E_BADPARAMCOUNT);
    EXPECT_NE(e.Message().find("Add"), std::string::npos) << e.Message();
  }
}

// A client built to the documented 64-bit layout, not to VARIANT: 24-byte
// records, the value in the first 8 bytes of the union.
struct TDocumentedVariant {
  // The type and the reserved words fill 8 bytes, so the value starts at offset 8.
  std::uint16_t vt, reserved[3];
  union {
    double Real;
    std::int64_t Int64;
    std::int16_t Bool;
    OLECHAR* Text;
  };
  // Unused here, but it brings the record from 16 to 24 bytes; without it the second element of an
  // array would begin too early.
  void* recordInfo;
};
// Holds only where pointers have 8 bytes; elsewhere the build stops here.
static_assert(sizeof(TDocumentedVariant) == 24);

TEST_F(CallingTheServer, ArgumentsAtTheDocumentedStride) {
  TComPtr<IDispatch> disp = CreateOleObject("Sample.Calc");
  TBStr text(Ansi("текст"));
  TDocumentedVariant args[5] = {};  // Describe(X, When, Flag, Money, Text), last first
  args[4].vt = VT_R8, args[4].Real = 1.5;
  args[3].vt = VT_DATE, args[3].Real = 2.25;
  args[2].vt = VT_BOOL, args[2].Bool = -1;
  args[1].vt = VT_CY, args[1].Int64 = 12345;
  args[0].vt = VT_BSTR, args[0].Text = text.Get();
  // The server steps through this array with its own VARIANT size. If that differed from 24,
  // args[0] would still be read correctly and everything from args[1] on would not.
  DISPPARAMS params{reinterpret_cast<VARIANT*>(args), nullptr, 5, 0};
  TOleVariant result;
  ASSERT_EQ(disp->Invoke(ISampleCalc::DispId_Describe, IID_NULL, 0, DISPATCH_METHOD, &params,
                         result.Put(), nullptr, nullptr),
            S_OK);
  EXPECT_EQ(result.AsString(), Ansi("1.5000|2.2500|-1|12345|текст"));
}

TEST_F(CallingTheServer, NamedArgumentsInAnyOrder) {
  TComPtr<IDispatch> disp = CreateOleObject("Sample.Calc");
  TBStr method("Describe"), x("X"), when("when"), flag("Flag"), money("Money"), text("TEXT");
  // The member comes first; its parameters may follow in any order and any case. Here the
  // positions come back as Text 4, X 0, Money 3, When 1, Flag 2.
  LPOLESTR names[] = {method.Get(), text.Get(), x.Get(), money.Get(), when.Get(), flag.Get()};
  DISPID ids[6] = {};
  ASSERT_EQ(disp->GetIDsOfNames(IID_NULL, names, 6, 0, ids), S_OK);
  EXPECT_EQ(ids[0], ISampleCalc::DispId_Describe);
  EXPECT_EQ((std::vector<DISPID>(ids + 1, ids + 6)), (std::vector<DISPID>{4, 0, 3, 1, 2}));

  // X positional; the others named in the order Text, Money, When, Flag.
  std::vector<TOleVariant> args = {TOleVariant(Ansi("имя")), TOleVariant(CY{500}),
                                   TOleVariant::FromDate(3.5), TOleVariant(false),
                                   TOleVariant(2.0)};
  // Named arguments occupy the front of rgvarg, in parallel with this array: {4, 3, 1, 2} for
  // Text, Money, When and Flag. ids[2] is left out because X is positional and stands behind them,
  // in rgvarg[4].
  DISPID named[] = {ids[1], ids[3], ids[4], ids[5]};
  std::vector<VARIANT> rgvarg(args.begin(), args.end());
  DISPPARAMS params{rgvarg.data(), named, 5, 4};
  TOleVariant result;
  ASSERT_EQ(disp->Invoke(ids[0], IID_NULL, 0, DISPATCH_METHOD, &params, result.Put(), nullptr,
                         nullptr),
            S_OK);
  EXPECT_EQ(result.AsString(), Ansi("2.0000|3.5000|0|500|имя"));

  // Failures of the arguments, with the rgvarg index that failed.
  struct TCase {
    const char* Name;
    // The length is also the number of named arguments; whatever remains of the two arguments is
    // positional.
    std::vector<DISPID> Named;  // for rgvarg[0..]
    HRESULT Expected;
    UINT ArgErr;
  };
  // This is how Automation marks an argument that the caller left out: an error variant with
  // exactly this code.
  const TOleVariant missing = [] {
    TOleVariant v;
    v.vt = VT_ERROR;
    v.scode = DISP_E_PARAMNOTFOUND;
    return v;
  }();
  // Add has the parameters 0 and 1. With {1, 1} the second mention is at fault, index 1. With {0}
  // the other argument is positional and already takes parameter 0, so the named one at index 0 is
  // the one refused.
  const TCase cases[] = {
      {"no such parameter", {7}, DISP_E_PARAMNOTFOUND, 0},
      {"named twice", {1, 1}, DISP_E_PARAMNOTFOUND, 1},
      {"named and positional", {0}, DISP_E_PARAMNOTFOUND, 0},
      {"DISPID_PROPERTYPUT on a method", {DISPID_PROPERTYPUT}, DISP_E_PARAMNOTFOUND, 0},
  };
  for (const TCase& c : cases) {
    // Sharing one variant among the copies is harmless because a LONG owns no memory.
    std::vector<VARIANT> two(2, TOleVariant(LONG(1)));
    // Copied because DISPPARAMS wants a pointer to non-const identifiers and the case is const.
    std::vector<DISPID> namedIds = c.Named;
    DISPPARAMS p{two.data(), namedIds.data(), 2, static_cast<UINT>(namedIds.size())};
    UINT argErr = 99;
    TOleVariant sum;
    EXPECT_EQ(disp->Invoke(ISampleCalc::DispId_Add, IID_NULL, 0, DISPATCH_METHOD, &p, sum.Put(),
                           nullptr, &argErr),
              c.Expected)
        << c.Name;
    EXPECT_EQ(argErr, c.ArgErr) << c.Name;
  }

  // A missing argument for a required parameter, positional or named.
  std::vector<VARIANT> withHole = {missing, TOleVariant(LONG(1))};
  DISPPARAMS holed{withHole.data(), nullptr, 2, 0};
  UINT argErr = 99;
  TOleVariant sum;
  EXPECT_EQ(disp->Invoke(ISampleCalc::DispId_Add, IID_NULL, 0, DISPATCH_METHOD, &holed,
                         sum.Put(), nullptr, &argErr),
            DISP_E_PARAMNOTOPTIONAL);
  EXPECT_EQ(argErr, 0u) << "B, the last argument";
  // Now rgvarg[0] names B explicitly, and the 1 stays positional for A. The outcome must be the
  // same as without a name.
  DISPID namedB = 1;
  DISPPARAMS namedHole{withHole.data(), &namedB, 2, 1};
  argErr = 99;
  EXPECT_EQ(disp->Invoke(ISampleCalc::DispId_Add, IID_NULL, 0, DISPATCH_METHOD, &namedHole,
                         sum.Put(), nullptr, &argErr),
            DISP_E_PARAMNOTOPTIONAL);
  EXPECT_EQ(argErr, 0u) << "B, named";

  // The reserved interface identifier.
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  // Both calls require the null identifier in this parameter; any other is refused before the
  // member is looked at.
  EXPECT_EQ(disp->Invoke(ISampleCalc::DispId_Value, IID_IUnknown, 0, DISPATCH_PROPERTYGET, &none,
                         sum.Put(), nullptr, nullptr),
            DISP_E_UNKNOWNINTERFACE);
  EXPECT_EQ(disp->GetIDsOfNames(IID_IDispatch, names, 1, 0, ids), DISP_E_UNKNOWNINTERFACE);
}

// Runs without the fixture, as DispGetParam works on the argument block alone and needs no server.
TEST(DispatchHelpers, DispGetParamByPositionOrName) {
  const std::vector<TOleVariant> values = {TOleVariant("7"), TOleVariant(LONG(2)),
                                           TOleVariant("x")};
  std::vector<VARIANT> args(values.begin(), values.end());  // shared, owned by values
  // So "7" belongs to parameter 2, the LONG 2 to parameter 1, and "x" to parameter 0.
  DISPID named[] = {2};  // rgvarg[0] names parameter 2; 1 and 0 are positional
  DISPPARAMS params{args.data(), named, 3, 1};
  TOleVariant value;
  UINT argErr = 99;
  ASSERT_EQ(DispGetParam(&params, 2, VT_I4, value.Put(), &argErr), S_OK);
  EXPECT_EQ(value.lVal, 7);
  ASSERT_EQ(DispGetParam(&params, 1, VT_BSTR, value.Put(), &argErr), S_OK);
  EXPECT_EQ(value.AsString(), "2");
  EXPECT_EQ(DispGetParam(&params, 0, VT_I4, value.Put(), &argErr), DISP_E_TYPEMISMATCH);
  // The reported index is that of the argument in rgvarg, not the position asked for: parameter 0
  // sits in the last slot.
  EXPECT_EQ(argErr, 2u);
  EXPECT_EQ(DispGetParam(&params, 3, VT_I4, value.Put(), &argErr), DISP_E_PARAMNOTFOUND);
}

TEST_F(CallingTheServer, ErrorInformationReachesTheClient) {
  TComPtr<ISampleCalc> calc = Create<ISampleCalc>(CLSID_SampleCalc);
  GUID guid{};
  EXPECT_EQ(calc->Fail(TBStr(Ansi("Нет связи")).Get()), E_FAIL);
  EXPECT_EQ(TakeErrorInfo(&guid), Ansi("Sample.Calc: Нет связи"));
  EXPECT_EQ(guid, IID_ISampleCalc);
  // A client asks this before it trusts the thread's error object to come from this interface.
  EXPECT_EQ(calc.As<ISupportErrorInfo>()->InterfaceSupportsErrorInfo(IID_ISampleCalc), S_OK);

  TComPtr<IDispatch> disp = calc.As<IDispatch>();
  try {
    // The late-bound path has to deliver the same code, text and source, this time as an
    // exception.
    OleCallMethod(disp.Get(), "Fail", {TOleVariant(Ansi("Нет связи"))});
    FAIL() << "no exception";
  } catch (const EOleException& e) {
    EXPECT_EQ(e.ErrorCode, E_FAIL);
    EXPECT_EQ(e.Message(), Ansi("Нет связи"));
    EXPECT_EQ(e.Source, "Sample.Calc");
  }
  // The raw EXCEPINFO of Invoke.
  EXCEPINFO info{};
  TOleVariant arg(Ansi("сбой"));
  DISPPARAMS params{&arg, nullptr, 1, 0};
  // With an EXCEPINFO the return value says only that there is one; the method's own E_FAIL moves
  // into its scode.
  EXPECT_EQ(disp->Invoke(ISampleCalc::DispId_Fail, GUID_NULL, 0, DISPATCH_METHOD, &params, nullptr,
                         &info, nullptr),
            DISP_E_EXCEPTION);
  EXPECT_EQ(info.scode, E_FAIL);
  EXPECT_EQ(BStrToAnsi(info.bstrDescription), Ansi("сбой"));
  // The strings in the structure belong to the caller once Invoke has filled it.
  ClearExcepInfo(info);
  // Without EXCEPINFO the method's own code comes back.
  EXPECT_EQ(disp->Invoke(ISampleCalc::DispId_Fail, GUID_NULL, 0, DISPATCH_METHOD, &params, nullptr,
                         nullptr, nullptr),
            E_FAIL);
}

TEST_F(CallingTheServer, EscapingExceptionBecomesUnexpectedWithItsMessage) {
  TComPtr<ISampleCalc> calc = Create<ISampleCalc>(CLSID_SampleCalc);
  // Unlike Fail, which returns a code, the method throws. The exception must not cross the
  // interface, so the caller gets a result code and finds the message in the error information.
  EXPECT_EQ(calc->Throw(TBStr(Ansi("Порт недоступен")).Get()), E_UNEXPECTED);
  EXPECT_EQ(TakeErrorInfo(), Ansi("Sample.Calc: Порт недоступен"));
  try {
    OleCallMethod(calc.As<IDispatch>().Get(), "Throw", {TOleVariant("boom")});
    FAIL() << "no exception";
  } catch (const EOleException& e) {
    EXPECT_EQ(e.ErrorCode, E_UNEXPECTED);
    EXPECT_EQ(e.Message(), "boom");
  }
}

TEST_F(CallingTheServer, FactoryRegisteredLastServesTheClass) {
  TComPtr<ISampleNote> note = Create<ISampleNote>(CLSID_SampleNote);
  LONG kind = 0;
  ASSERT_EQ(note->get_Kind(&kind), S_OK);
  // Two factories exist for this class; the 2 identifies the one that registration recorded as
  // "Заметка 2".
  EXPECT_EQ(kind, 2);
  TComPtr<IClassFactory> factory;
  ASSERT_EQ(CoGetClassObject(CLSID_SampleNote, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             factory.PutVoid()),
            S_OK);
  // The note serves only as some non-null outer object; asking for aggregation at all is what gets
  // refused.
  EXPECT_EQ(factory->CreateInstance(note.Get(), IID_IUnknown, TComPtr<IUnknown>().PutVoid()),
            CLASS_E_NOAGGREGATION);
}

TEST_F(CallingTheServer, PropertyPageList) {
  TComPtr<ISpecifyPropertyPages> pages = Create<ISampleCalc>(CLSID_SampleCalc).As<ISpecifyPropertyPages>();
  ASSERT_TRUE(pages);
  CAUUID list{};
  ASSERT_EQ(pages->GetPages(&list), S_OK);
  ASSERT_EQ(list.cElems, 2u);
  EXPECT_EQ(list.pElems[0], CLSID_SamplePage1);
  EXPECT_EQ(list.pElems[1], CLSID_SamplePage2);
  // The array was allocated by the server with the COM task allocator, and the caller has to free
  // it with the same one.
  CoTaskMemFree(list.pElems);
}

TEST_F(CallingTheServer, TypeLibraryListedByTheClientAgreesWithTheHeader) {
  TComPtr<ITypeLib> lib;
  ASSERT_EQ(LoadRegTypeLib(LIBID_ZelvoSample, 1, 0, 0, lib.Put()), S_OK);
  const TTypeLibInfo* served = lib->GetTypeLibInfo();
  // The test program contains the description too. Differing addresses show that the one compared
  // below really came out of the loaded server.
  EXPECT_NE(served, &ZelvoSampleTypeLib()) << "the server's own copy";
  EXPECT_EQ(served->Listing(), ZelvoSampleTypeLib().Listing());
  const std::string listing = AnsiToUtf8(served->Listing());
  // Two equal listings could still be wrong in the same way, so some lines are spelled out. The
  // listing was converted to UTF-8 above to match these literals.
  for (const char* line :
       {"library ZelvoSample {5A3F0C10-7B1E-4C2D-9E8F-10A2B3C4D500} 1.0 lcid 0x0409  \"Пример сервера\"",
        "interface ISampleCalc {5A3F0C10-7B1E-4C2D-9E8F-10A2B3C4D512} dual  \"Калькулятор\"",
        "  0x2      func Add(LONG A, LONG B): LONG  \"Сумма двух чисел\"",
        "  0x1      put Value(LONG Value)",
        "  0x7      get Note: ISampleNote*",
        "  0x9      call Split(DOUBLE X, [out] LONG Whole, [out] BSTR Rest)",
        "  -552     call AboutBox()",
        "coclass Calc {5A3F0C10-7B1E-4C2D-9E8F-10A2B3C4D501}  \"Калькулятор\"",
        "  [default, source] interface ISampleEvents"})
    EXPECT_NE(listing.find(line), std::string::npos) << line << "\n" << listing;

  TComPtr<IDispatch> disp = CreateOleObject("Sample.Calc");
  UINT count = 0;
  EXPECT_EQ(disp->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  TComPtr<ITypeInfo> info;
  ASSERT_EQ(disp->GetTypeInfo(0, 0, info.Put()), S_OK);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->guid, IID_ISampleCalc);
  EXPECT_EQ(attr->cFuncs, 12);
  EXPECT_TRUE(attr->wTypeFlags & TYPEFLAG_FDUAL);
  info->ReleaseTypeAttr(attr);
  FUNCDESC* desc = nullptr;
  ASSERT_EQ(info->GetFuncDesc(2, &desc), S_OK);  // Add
  EXPECT_EQ(desc->memid, 2);
  // A and B only: the sum is described as the return type and is not counted as an out parameter.
  EXPECT_EQ(desc->cParams, 2);
  EXPECT_EQ(desc->invkind, INVOKE_FUNC);
  EXPECT_EQ(desc->elemdescFunc.vt, VT_I4);
  // Slots before Add: three of IUnknown, four of IDispatch and two of this interface, so Add is at
  // index 9, which is 72 bytes with 8-byte pointers.
  EXPECT_EQ(desc->oVft, static_cast<SHORT>(9 * sizeof(void*)));
  // The descriptor belongs to the type information and goes back through it, as does the TYPEATTR
  // above; neither may be freed directly.
  info->ReleaseFuncDesc(desc);
  BSTR names[4] = {};
  UINT got = 0;
  ASSERT_EQ(info->GetNames(2, names, 4, &got), S_OK);
  // There is room for four names, but only the method and its two parameters exist. Each string
  // returned is the caller's to free.
  ASSERT_EQ(got, 3u);
  EXPECT_EQ(BStrToAnsi(names[0]) + BStrToAnsi(names[1]) + BStrToAnsi(names[2]), "AddAB");
  for (UINT i = 0; i < got; ++i) SysFreeString(names[i]);
  TBStr name, doc;
  ASSERT_EQ(info->GetDocumentation(2, name.Put(), doc.Put(), nullptr, nullptr), S_OK);
  EXPECT_EQ(doc.ToAnsi(), Ansi("Сумма двух чисел"));
  TComPtr<ITypeLib> containing;
  UINT index = 99;
  ASSERT_EQ(info->GetContainingTypeLib(containing.Put(), &index), S_OK);
  EXPECT_EQ(index, 0u);
}

TEST_F(ConnectionPoints, SinkConnectsReceivesAndIsTheOnlyOne) {
  TComPtr<ISampleCalc> calc = Create<ISampleCalc>(CLSID_SampleCalc);
  TComPtr<IConnectionPointContainer> container = calc.As<IConnectionPointContainer>();
  ASSERT_TRUE(container);
  TComPtr<IEnumConnectionPoints> points;
  ASSERT_EQ(container->EnumConnectionPoints(points.Put()), S_OK);
  IConnectionPoint* listed[2] = {};
  ULONG count = 0;
  // Two are requested and one exists, so the call reports S_FALSE and the count tells how many
  // slots are valid.
  EXPECT_EQ(points->Next(2, listed, &count), S_FALSE);
  ASSERT_EQ(count, 1u);
  IID listedIid{};
  listed[0]->GetConnectionInterface(&listedIid);
  EXPECT_EQ(listedIid, IID_ISampleEvents);
  // The enumerator returned a counted reference. Leaving it would keep the object alive and break
  // the reference count check at the end of the test.
  listed[0]->Release();

  TComPtr<IConnectionPoint> point;
  EXPECT_EQ(container->FindConnectionPoint(IID_ISampleNote, point.Put()), CONNECT_E_NOCONNECTION);
  ASSERT_EQ(container->FindConnectionPoint(IID_ISampleEvents, point.Put()), S_OK);
  TComPtr<IConnectionPointContainer> back;
  point->GetConnectionPointContainer(back.Put());
  // The way back from the point must end at the very object it was obtained from.
  EXPECT_EQ(back.Get(), container.Get());

  TComPtr<TSink> sink = MakeComObject<TSink>();
  TComPtr<TSink> second = MakeComObject<TSink>();
  DWORD cookie = 0, other = 0;
  ASSERT_EQ(point->Advise(static_cast<ISampleEvents*>(sink.Get()), &cookie), S_OK);
  EXPECT_NE(cookie, 0u);
  // The point takes one sink at a time, and the refused attempt leaves the cookie at 0.
  EXPECT_EQ(point->Advise(static_cast<ISampleEvents*>(second.Get()), &other), CONNECT_E_ADVISELIMIT);
  EXPECT_EQ(other, 0u);

  LONG answer = 0;
  ASSERT_EQ(calc->Fire(5, TBStr(Ansi("чек")).Get(), &answer), S_OK);
  EXPECT_EQ(answer, 42);
  EXPECT_EQ(sink->Received, Ansi("5 чек;"));
  // Fired late-bound, the event reaches the same sink and adds "6 x;", which is checked further
  // down.
  EXPECT_EQ(OleCallMethod(calc.As<IDispatch>().Get(), "Fire", {TOleVariant(LONG(6)), TOleVariant("x")}).AsInteger(), 42);

  TComPtr<IEnumConnections> connections;
  ASSERT_EQ(point->EnumConnections(connections.Put()), S_OK);
  CONNECTDATA data[2] = {};
  ULONG fetched = 0;
  EXPECT_EQ(connections->Next(2, data, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 1u);
  EXPECT_EQ(data[0].dwCookie, cookie);
  data[0].pUnk->Release();

  EXPECT_EQ(point->Unadvise(cookie), S_OK);
  // A cookie is good for one Unadvise; using it again must not disturb anything.
  EXPECT_EQ(point->Unadvise(cookie), CONNECT_E_NOCONNECTION);
  ASSERT_EQ(calc->Fire(7, nullptr, &answer), S_OK);
  EXPECT_EQ(answer, -1) << "no sink";
  // The event with code 7 is absent because it was fired after the sink had been disconnected.
  EXPECT_EQ(sink->Received, Ansi("5 чек;6 x;"));

  // After the first left, another may connect; the client helpers do the same.
  DWORD helperCookie = InterfaceConnect(calc.Get(), IID_ISampleEvents, static_cast<ISampleEvents*>(second.Get()));
  EXPECT_NE(helperCookie, 0u);
  ASSERT_EQ(calc->Fire(8, nullptr, &answer), S_OK);
  // The null text of the event arrives as an empty one.
  EXPECT_EQ(second->Received, "8 ;");
  InterfaceDisconnect(calc.Get(), IID_ISampleEvents, helperCookie);
  // The helper takes the cookie by reference and clears it, so it cannot be used twice.
  EXPECT_EQ(helperCookie, 0u);

  TComPtr<TNotASink> stranger = MakeComObject<TNotASink>();
  EXPECT_EQ(point->Advise(static_cast<ISampleNote*>(stranger.Get()), &other), CONNECT_E_CANNOTCONNECT);

  // A connected sink does not outlive the object's last reference.
  ASSERT_EQ(point->Advise(static_cast<ISampleEvents*>(sink.Get()), &cookie), S_OK);
  // This count includes the reference that the connection holds, and that one alone should
  // disappear.
  const ULONG before = sink->RefCount();
  // Every pointer that leads to the object has to go before its last reference does; one forgotten
  // here would keep the sink connected.
  points.Reset();  // an enumerator holds the points, and so the object
  point.Reset();
  back.Reset();
  container.Reset();
  calc.Reset();
  EXPECT_EQ(sink->RefCount(), before - 1);
}

TEST_F(Loading, UnregisteredClassesAndProgIds) {
  constexpr CLSID unknown = GuidOf("{00000000-1111-2222-3333-444444444444}");
  TComPtr<IUnknown> object;
  EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.PutVoid()),
            REGDB_E_CLASSNOTREG);
  CLSID clsid{};
  EXPECT_EQ(CLSIDFromProgID(u"No.Such", &clsid), CO_E_CLASSSTRING);
  LPOLESTR progId = nullptr;
  EXPECT_EQ(ProgIDFromCLSID(unknown, &progId), REGDB_E_CLASSNOTREG);
  EXPECT_THROW(CreateOleObject("No.Such"), EOleSysError);
  ITypeLib* lib = nullptr;
  EXPECT_EQ(LoadRegTypeLib(unknown, 1, 0, 0, &lib), TYPE_E_LIBNOTREGISTERED);
}

TEST_F(Loading, LibraryThatWillNotLoadNamesPathAndReason) {
  constexpr CLSID broken = GuidOf("{00000000-1111-2222-3333-555555555555}");
  const std::string notALibrary = (Folder() / "text.so").string();
  // The stream is a temporary, so the file is written and closed by the end of this statement,
  // before anything tries to load it.
  std::ofstream(notALibrary) << "not a library";
  // Two different reasons for failure: a path with nothing there, and a file that exists but is no
  // shared library.
  for (const std::string& path : {(Folder() / "missing.so").string(), notALibrary}) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\Classes\\CLSID\\" + GUIDToString(broken) + "\\InprocServer32", true));
    reg.WriteString("", path);
    reg.CloseKey();
    // Clears what an earlier call or the previous pass may have left, so the text read below can
    // only come from this activation.
    SetErrorInfo(0, nullptr);
    TComPtr<IUnknown> object;
    EXPECT_EQ(CoCreateInstance(broken, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.PutVoid()),
              CO_E_DLLNOTFOUND);
    const std::string info = TakeErrorInfo();
    EXPECT_NE(info.find(path), std::string::npos) << info;
    // Beyond the path itself at least 41 more characters are required, so a message with the path
    // alone would not do.
    EXPECT_GT(info.size(), path.size() + 40) << "the loader's reason follows: " << info;
  }
  // COM is initialized per thread. The class is registered and would load, but this new thread has
  // not initialized COM, and that is reported first.
  std::thread([] {
    TComPtr<IUnknown> object;
    EXPECT_EQ(CoCreateInstance(CLSID_SampleCalc, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               object.PutVoid()),
              CO_E_NOTINITIALIZED);
  }).join();
}

TEST_F(Loading, LibraryUnloadsAfterItsLastObject) {
  // Drops whatever earlier tests have left loaded; the checks that follow mean something only if
  // they start without the server.
  CoFreeUnusedLibraries();
  ASSERT_FALSE(ServerLoaded());
  TComPtr<ISampleCalc> calc = Create<ISampleCalc>(CLSID_SampleCalc);
  TComPtr<ISampleNote> note;
  ASSERT_EQ(calc->get_Note(note.Put()), S_OK);
  EXPECT_TRUE(ServerLoaded());
  // The calculator is gone but its note is not, and the note's code lives in the library.
  // Unloading now would leave the pointer aimed at unmapped code.
  calc.Reset();
  CoFreeUnusedLibraries();
  EXPECT_TRUE(ServerLoaded()) << "a sub-object still lives";
  note.Reset();

  // No object exists at this point, so the factory is the only thing that can hold the library.
  TComPtr<IClassFactory> factory;
  ASSERT_EQ(CoGetClassObject(CLSID_SampleCalc, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             factory.PutVoid()),
            S_OK);
  CoFreeUnusedLibraries();
  EXPECT_TRUE(ServerLoaded()) << "a held factory keeps it";
  factory.Reset();

  TComPtr<ITypeLib> lib;
  ASSERT_EQ(LoadRegTypeLib(LIBID_ZelvoSample, 1, 0, 0, lib.Put()), S_OK);
  CoFreeUnusedLibraries();
  EXPECT_TRUE(ServerLoaded()) << "so does its type library";
  lib.Reset();

  // With the note, the factory and the type library released, nothing refers to the server any
  // more and the same call that was refused before now unloads it.
  CoFreeUnusedLibraries();
  EXPECT_FALSE(ServerLoaded());
  // And loads again on demand.
  EXPECT_TRUE(Create<ISampleCalc>(CLSID_SampleCalc));
}

}  // namespace
