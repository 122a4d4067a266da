/*
 * Holds the emulated register's state in its default form and converts it from and to a JSON file.
 * Loading runs in two passes: TBuilder turns parser events into a document and notes the line of
 * every value, then TReader and the Read functions check that document and lay it over
 * DefaultState. Keys the file leaves out therefore keep their defaults, and errors can name the
 * line at fault. Texts are held in the register's code page and are UTF-8 only in the file.
 * StateToJson writes the keys that ReadState knows, so both must change together.
 */
#include "emulator/EmuState.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

#include <nlohmann/json.hpp>

#include "emulator/EmuJson.h"
#include "platform/BoundedFile.h"
#include "platform/CodePage.h"

namespace EmuState {

using nlohmann::json;

EStateError::EStateError(const std::string& fileName, int line, const std::string& reason)
    : Exception(line > 0 ? Format("%s:%d: %s", fileName.c_str(), line, reason.c_str())
                         : Format("%s: %s", fileName.c_str(), reason.c_str())),
      FileName(fileName),
      Line(line),
      Reason(reason) {}

// Codes count from 1, so code 4 reads rates[3] and gives 9600. A code outside 1 to 8 gives 0,
// which callers must treat as no rate.
int BaudCodeToRate(int code) {
  static const int rates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
  return code >= 1 && code <= 8 ? rates[code - 1] : 0;
}

// The contents are computed, not stored: the same device and block give the same 32 bytes on every
// call, so a dump can be repeated and compared.
std::string DumpBlock(BYTE device, WORD block) {
  // A cheap mix so neighbouring blocks and devices differ in every byte.
  std::string data(32, '\0');
  // Device and block together seed a 32-bit xorshift generator, and each step of it yields one
  // byte. Device is raised by one so that device 0 also contributes to the seed.
  std::uint32_t x = 0x9E3779B9u * (device + 1) ^ (block * 0x85EBCA6Bu);
  for (char& c : data) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x & 0xFF);
  }
  return data;
}

// ---- The default ----------------------------------------------------------

namespace {

// Values holds one entry per row of the table the field goes into. Nothing here checks the count
// or the range, so the caller must keep both right.
TField NumberField(const char* name, BYTE size, LONG minValue, LONG maxValue,
                   std::vector<std::int64_t> values) {
  TField f;
  f.Name = Utf8ToAnsi(name);
  f.Type = ftNumber;
  f.Size = size;
  f.MinValue = minValue;
  f.MaxValue = maxValue;
  // The copy must come before the move below, which leaves values without its contents.
  f.InitialNumbers = values;
  f.Numbers = std::move(values);
  return f;
}

// Takes its texts in UTF-8, as the source file has them, and stores them converted. The size
// counts characters after conversion, and longer texts are not cut here.
TField TextField(const char* name, BYTE size, const std::vector<std::string>& utf8Values) {
  TField f;
  f.Name = Utf8ToAnsi(name);
  f.Type = ftText;
  f.Size = size;
  for (const std::string& v : utf8Values) f.InitialTexts.push_back(Utf8ToAnsi(v));
  f.Texts = f.InitialTexts;
  return f;
}

TTable Table(const char* name, WORD rows, std::vector<TField> fields) {
  TTable t;
  t.Name = Utf8ToAnsi(name);
  t.RowCount = rows;
  t.Fields = std::move(fields);
  return t;
}

// Each field's list must be as long as its table's row count, for example four rates for the four
// rows of the tax table. A new table or row has to keep this, since no check runs on the defaults.
std::vector<TTable> DefaultTables() {
  std::vector<std::int64_t> passwords;
  std::vector<std::string> names;
  for (int r = 1; r <= 30; ++r) {
    passwords.push_back(r);
    // Rows 1 to 28 are cashiers, row 29 the administrator and row 30 the system administrator.
    names.push_back(r <= 28 ? Format("Кассир %d", r) : (r == 29 ? "Администратор" : "Сист. администратор"));
  }
  std::vector<std::string> sections;
  for (int r = 1; r <= 16; ++r) sections.push_back(Format("СЕКЦИЯ %d", r));
  return {
      Table("Тип и режим кассы", 1,
            {NumberField("Номер кассы в магазине", 1, 1, 99, {1}),
             NumberField("Автоматическое обнуление наличности", 1, 0, 1, {1}),
             NumberField("Звуковой сигнал", 1, 0, 1, {1}),
             NumberField("Печать рекламного текста", 1, 0, 1, {0}),
             NumberField("Количество строк рекламного текста", 1, 0, 4, {2})}),
      Table("Пароли кассиров и администраторов", 30,
            {NumberField("Пароль", 4, 0, 99999999, passwords), TextField("Имя", 21, names)}),
      Table("Перевод времени", 1,
            {NumberField("Автоматический перевод времени", 1, 0, 1, {0}),
             NumberField("Часовой пояс", 1, -12, 14, {3})}),
      Table("Наименования типов оплаты", 4,
            {TextField("Наименование", 16, {"НАЛИЧНЫМИ", "КРЕДИТОМ", "ТАРОЙ", "ПЛАТ. КАРТОЙ"})}),
      Table("Налоговые ставки и названия налогов", 4,
            {NumberField("Ставка", 2, 0, 9999, {1800, 1000, 0, 0}),
             TextField("Название налога", 8, {"НДС 18%", "НДС 10%", "НДС 0%", "БЕЗ НДС"})}),
      Table("Наименования секций", 16, {TextField("Название", 16, sections)}),
      Table("Текст в чеке", 4, {TextField("Строка", 36, {"ООО \"РОМАШКА\"", "СПАСИБО ЗА ПОКУПКУ", "", ""})}),
      Table("Параметры скидок и надбавок", 1,
            {NumberField("Разрешение скидок", 1, 0, 1, {1}),
             NumberField("Максимальная скидка, %", 1, 0, 99, {50}),
             NumberField("Разрешение надбавок", 1, 0, 1, {1})}),
      Table("Параметры обмена с ПК", 1,
            {NumberField("Время ожидания, мс", 2, 0, 9999, {500}),
             NumberField("Число повторов", 1, 1, 9, {3})}),
      Table("Топливораздаточные колонки", 4,
            {NumberField("Номер ТРК", 1, 1, 8, {1, 2, 3, 4}),
             TextField("Вид топлива", 10, {"АИ-92", "АИ-95", "АИ-98", "ДТ"}),
             NumberField("Цена за литр", 4, 0, 99999999, {4250, 4600, 5200, 4900})}),
      Table("Форматы печати", 1,
            {NumberField("Шрифт чека", 1, 1, 7, {1}), NumberField("Межстрочный интервал", 1, 0, 9, {3})}),
      Table("Весовые штрих-коды", 1,
            {NumberField("Префикс весового товара", 1, 20, 29, {22}),
             NumberField("Разрядов кода товара", 1, 4, 6, {5})}),
  };
}

}  // namespace

// Serves both as a complete state by itself and as the base ReadState overwrites. The list sizes
// must suit what ReadState demands of a file, since StateToJson writes these lists out: 16 bit
// names, 6 dump devices, and a Port that is an index into Ports.
TState DefaultState() {
  TState s;
  s.Address = 2;
  s.Operator = 1;
  s.SoftwareVersion[0] = '2';
  s.SoftwareVersion[1] = '1';
  s.SoftwareBuild = 3455;
  s.SoftwareDay = 12;
  s.SoftwareMonth = 5;
  // The year is stored as an offset from 2000, so 8 stands for 2008.
  s.SoftwareYear = 8;
  s.DocNumber = 1;
  s.Flags = 0x0003;
  s.Mode = 4;
  s.SubMode = 0;
  s.Port = 0;
  s.FiscalMemory.SoftwareVersion = "1.0";
  s.FiscalMemory.SoftwareBuild = 105;
  s.FiscalMemory.Serial = 12345678;
  s.FiscalMemory.ShiftNumber = 57;
  s.FiscalMemory.FreeRecords = 1990;
  s.FiscalMemory.FiscCount = 1;
  s.FiscalMemory.RestFiscCount = 15;
  s.FiscalMemory.INN = 7701234567ULL;
  s.FiscalMemory.ECLActCount = 1;
  s.FiscalMemory.ECLRestActCount = 20;
  s.FiscalMemory.ECLNumber = 1234567890ULL;
  s.DeviceInfo.Name = Utf8ToAnsi("ZELVO-EMU ККМ");
  for (const char* name :
       {"Рулон опер. журнала", "Рулон чековой ленты", "Верхний датчик ПД", "Нижний датчик ПД",
        "Положение дес. точки", "ЭКЛЗ есть", "Оптич. датчик ОЖ", "Оптич. датчик ЧЛ", "Рычаг т/головки ОЖ",
        "Рычаг т/головки ЧЛ", "Крышка корпуса", "Денежный ящик", "Отказ прав. датчика", "Отказ лев. датчика",
        "ЭКЛЗ почти заполнена", "Увеличенная точность"})
    s.BitNames.push_back(Utf8ToAnsi(name));
  for (WORD count : {256, 2, 64, 16, 128, 32}) s.DumpDevices.push_back(TDumpDevice{count});
  // Made-up but repeatable contents that differ from one register to the next: register 1 holds
  // 1234567, and register 9 holds 11111103 % 10000000 = 1111103.
  for (std::uint64_t i = 0; i < 16; ++i) s.MoneyRegisters.push_back(i * 1234567 % 10000000);
  for (WORD i = 0; i < 32; ++i) s.OperationalRegisters.push_back(static_cast<WORD>(i * 7 % 100));
  // Starts below zero so that negative stock occurs too: the values run from -3000 for register 0
  // to 7500 for register 7.
  for (std::int64_t i = 0; i < 8; ++i) s.StockRegisters.push_back((i - 2) * 1500);
  s.DecimalPoint = 1;
  s.Ports = {TPort{3, 100}, TPort{4, 150}};
  s.Tables = DefaultTables();
  return s;
}

// ---- JSON with line numbers -----------------------------------------------

namespace {

// An input iterator over the text that counts the characters the parser has
// taken, so the SAX events know where they are.
class TCountingIterator {
public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  // The count is kept outside the iterator because the parser works on copies of it; through the
  // pointer they all advance the same counter.
  TCountingIterator(const char* p, std::size_t* consumed) : FP(p), FConsumed(consumed) {}
  reference operator*() const { return *FP; }
  TCountingIterator& operator++() {
    ++FP;
    ++*FConsumed;
    return *this;
  }
  // Goes through the prefix form, so the character is counted exactly once.
  TCountingIterator operator++(int) {
    TCountingIterator old = *this;
    ++*this;
    return old;
  }
  // Only positions are compared; the end iterator shares the counter but has no influence on it.
  bool operator==(const TCountingIterator& other) const { return FP == other.FP; }
  bool operator!=(const TCountingIterator& other) const { return FP != other.FP; }

private:
  const char* FP;
  std::size_t* FConsumed;
};

// A key as one reference token of a JSON pointer.
std::string PointerToken(const std::string& key) {
  // Escapes character by character, so the "~" of an inserted "~1" is not escaped again: "a/b~c"
  // becomes "a~1b~0c". Without this a key holding a slash would read as two levels of the path.
  std::string token;
  for (char c : key) token += c == '~' ? "~0" : (c == '/' ? "~1" : std::string(1, c));
  return token;
}

// The largest counts of the state's lists, checked as the file is read so
// that a huge list is refused before it is built.
constexpr std::size_t MaxTables = 254, MaxFields = 255, MaxPorts = 255, MaxEntries = 65535;
// Every cell of every row is held (a value given once stands for all rows):
// a few lines of "rows": 65535 must not ask for gigabytes.
constexpr std::size_t MaxCells = std::size_t{1} << 20;
// The state nests six levels deep (a table's field's values); the limit
// keeps a file of brackets from costing memory with every level.
constexpr std::size_t MaxDepth = 16;

// A value named for messages by its JSON pointer: "moneyRegisters"[0] for an
// array entry, else its key.
std::string PathName(const std::string& path) {
  // For "/moneyRegisters/0" the last slash is at 15 and the one before at 0, which gives
  // "moneyRegisters"[0]. For "/tables/0/name" the last part is no number, so the result is just
  // "name".
  const std::size_t cut = path.rfind('/');
  const std::string last = path.substr(cut + 1);
  // The test for cut > 0 keeps cut - 1 below from wrapping round for a path with a single slash.
  if (cut != std::string::npos && cut > 0 && !last.empty() &&
      last.find_first_not_of("0123456789") == std::string::npos) {
    const std::size_t before = path.rfind('/', cut - 1);
    return "\"" + path.substr(before + 1, cut - before - 1) + "\"[" + last + "]";
  }
  return "\"" + last + "\"";
}

// The most entries the array at path may hold.
std::size_t MaxEntriesOf(const std::string& path) {
  // Paths such as "/tables/3/fields" get the field limit. Lists without a limit of their own, a
  // field's "values" among them, fall to MaxEntries.
  if (path == "/tables") return MaxTables;
  if (path == "/ports") return MaxPorts;
  if (path.rfind("/tables/", 0) == 0 && path.size() > 7 && path.compare(path.size() - 7, 7, "/fields") == 0)
    return MaxFields;
  return MaxEntries;
}

// The document plus the line on which each value (by JSON pointer) starts.
struct TDocument {
  json Root;
  // The root value is filed under the empty path, which is where TReader::Fail ends its climb.
  std::map<std::string, int> Lines;
};

// Builds the document from SAX events, noting lines; refuses duplicate keys,
// lists longer than the state has and nesting deeper than it has.
class TBuilder : public nlohmann::json_sax<json> {
public:
  // Text, counter and document are held by reference and must outlive the builder. The counter is
  // the one the iterators advance while parsing.
  TBuilder(const std::string& text, const std::size_t& consumed, TDocument& doc)
      : FText(text), FConsumed(consumed), FDoc(doc) {}

  // Set together with ErrorLine just before an event returns false, which makes the parser stop.
  // They mean something only after sax_parse has failed.
  std::string Error;
  int ErrorLine = 0;

  bool null() override { return Value(nullptr); }
  bool boolean(bool v) override { return Value(v); }
  bool number_integer(number_integer_t v) override { return Value(v); }
  bool number_unsigned(number_unsigned_t v) override { return Value(v); }
  bool number_float(number_float_t v, const string_t&) override { return Value(v); }
  bool string(string_t& v) override { return Value(v); }
  bool binary(binary_t&) override { return Fail("binary values are not allowed"); }
  bool start_object(std::size_t) override { return Open(json::object()); }
  bool start_array(std::size_t) override { return Open(json::array()); }
  bool end_object() override { return Close(); }
  bool end_array() override { return Close(); }
  bool key(string_t& k) override {
    // A key event comes only inside an object, so the stack is not empty here. The check has to be
    // made now, as Add would silently overwrite the earlier value.
    if (FStack.back()->contains(k)) return Fail("duplicate key \"" + k + "\"");
    FKey = k;
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    // A syntax error comes with its own position, so its line is taken from that and not from
    // CurrentLine.
    const EmuJson::TError fault = EmuJson::ErrorAt(FText, position, ex);
    Error = fault.Reason;
    ErrorLine = fault.Line;
    return false;
  }

private:
  // The line of an offset, counted on from the last one asked for: the
  // parser moves forward, so the whole text is counted about once.
  int LineOf(std::size_t offset) {
    offset = std::min(offset, FText.size());
    const auto at = [&](std::size_t o) { return FText.begin() + static_cast<std::ptrdiff_t>(o); };
    // Only the newlines between the last offset and this one are counted, added when going forward
    // and subtracted when going back. FLine and FLineOffset must therefore change together.
    if (offset >= FLineOffset)
      FLine += static_cast<int>(std::count(at(FLineOffset), at(offset), '\n'));
    else
      FLine -= static_cast<int>(std::count(at(offset), at(FLineOffset), '\n'));
    FLineOffset = offset;
    return FLine;
  }
  // The line of the last character the parser took that is no blank: the
  // end of the token just read (a number's look-ahead may have gone past it).
  int CurrentLine() {
    // In "12" followed by a newline, the parser has to take the newline to see that the number has
    // ended. Stepping back over blanks returns to the "2" and so to the right line.
    std::size_t i = std::min(FConsumed, FText.size());
    while (i > 0 && std::isspace(static_cast<unsigned char>(FText[i - 1]))) --i;
    return LineOf(i > 0 ? i - 1 : 0);
  }
  bool Fail(const std::string& reason) {
    Error = reason;
    ErrorLine = CurrentLine();
    return false;
  }
  // The path of the next value, or false when its array is full.
  bool Next(std::string& path) {
    // The first value has no parent and is the root, whose path is empty.
    if (FStack.empty()) {
      path = "";
      return true;
    }
    const json& parent = *FStack.back();
    if (!parent.is_array()) {
      path = FPaths.back() + "/" + PointerToken(FKey);
      return true;
    }
    // Checked before the entry is added, so a list at its limit never grows past it.
    if (parent.size() >= FLimits.back())
      return Fail(Format("%s must hold at most %zu entries", PathName(FPaths.back()).c_str(), FLimits.back()));
    // The size before adding is the index the new entry will get, so Next must run before Add.
    path = FPaths.back() + "/" + std::to_string(parent.size());
    return true;
  }
  // Returns where the value now lives, which Open puts on the stack. These pointers stay valid
  // because a parent gets no new entry while a child of it is open; an array may move its earlier
  // entries when it grows, but by then they are closed.
  json* Add(json value) {
    if (FStack.empty()) return &(FDoc.Root = std::move(value));
    json& parent = *FStack.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    return &(parent[FKey] = std::move(value));
  }
  // The line is read right after the value's event, while the counter still stands at that value.
  bool Value(json value) {
    std::string path;
    if (!Next(path)) return false;
    Add(std::move(value));
    FDoc.Lines[path] = CurrentLine();
    return true;
  }
  bool Open(json container) {
    // The stack holds the containers open so far, so the 16th level is still accepted and the 17th
    // refused.
    if (FStack.size() >= MaxDepth) return Fail(Format("nested deeper than %zu levels", MaxDepth));
    std::string path;
    if (!Next(path)) return false;
    // Objects get a 0 that is never consulted; it keeps the three stacks at equal height, so
    // back() refers to the same container in each.
    FLimits.push_back(container.is_array() ? MaxEntriesOf(path) : 0);
    json* added = Add(std::move(container));
    // Noted on opening, so a container is reported at the line of its opening bracket and not of
    // its closing one.
    FDoc.Lines[path] = CurrentLine();
    FStack.push_back(added);
    FPaths.push_back(std::move(path));
    return true;
  }
  // The three stacks are pushed together in Open and must be popped together.
  bool Close() {
    FStack.pop_back();
    FPaths.pop_back();
    FLimits.pop_back();
    return true;
  }

  const std::string& FText;
  const std::size_t& FConsumed;
  TDocument& FDoc;
  // The containers still open, outermost first. They point into FDoc.Root, which must not be moved
  // during the parse.
  std::vector<json*> FStack;
  std::vector<std::string> FPaths;
  std::vector<std::size_t> FLimits;  // of the arrays on the stack
  // The key waiting for its value. A nested object overwrites it, which does no harm because a key
  // event precedes every value in an object.
  std::string FKey;
  std::size_t FLineOffset = 0;
  int FLine = 1;
};

// Typed access to the document with errors that name the line.
class TReader {
public:
  // Keeps a reference to the document, which must outlive the reader, but a copy of the file name.
  TReader(const TDocument& doc, const std::string& fileName) : FDoc(doc), FFileName(fileName) {}

  [[noreturn]] void Fail(const std::string& path, const std::string& reason) const {
    // A value that is missing reports the line of the nearest enclosing one.
    std::string p = path;
    // Cuts one token off per round: a missing "/tables/0/name" is reported at the line of
    // "/tables/0". The loop ends because each non-empty path starts with a slash and so shrinks
    // down to the empty one.
    for (;;) {
      auto it = FDoc.Lines.find(p);
      if (it != FDoc.Lines.end()) throw EStateError(FFileName, it->second, reason);
      if (p.empty()) throw EStateError(FFileName, 1, reason);
      p = p.substr(0, p.rfind('/'));
    }
  }

  // Throws the library's exception when the path does not exist, so callers first make sure of it
  // with Has, or with an index below the array's size.
  const json& At(const std::string& path) const { return FDoc.Root.at(json::json_pointer(path)); }
  bool Has(const std::string& objectPath, const char* key) const { return At(objectPath).contains(key); }

  // Every key of the object must be one of the known ones.
  void CheckObject(const std::string& path, std::initializer_list<const char*> keys) const {
    const json& j = At(path);
    // The type must be settled first, as asking an iterator for its key throws on anything but an
    // object. The Read functions call this before they look up single keys, so a misspelt key is
    // reported instead of being ignored.
    if (!j.is_object()) Fail(path, "an object is expected here");
    for (auto it = j.begin(); it != j.end(); ++it) {
      bool known = false;
      for (const char* k : keys) known = known || it.key() == k;
      if (!known) Fail(path + "/" + PointerToken(it.key()), "unknown key \"" + it.key() + "\"");
    }
  }

  // Both bounds are inclusive; equal bounds demand an exact count, and a minimum of 0 lets the
  // list be empty.
  void CheckArray(const std::string& path, std::size_t minSize, std::size_t maxSize) const {
    const json& j = At(path);
    if (!j.is_array()) Fail(path, "an array is expected here");
    if (j.size() < minSize || j.size() > maxSize)
      Fail(path, Format("%s must hold %zu to %zu entries, not %zu", PathName(path).c_str(), minSize, maxSize,
                        j.size()));
  }

  std::int64_t Integer(const std::string& path, std::int64_t lo, std::int64_t hi) const {
    const json& j = At(path);
    if (!j.is_number_integer()) Fail(path, PathName(path) + " must be an integer");
    // An unsigned value above INT64_MAX would turn negative when read as signed:
    // 18446744073709551615 would become -1 and pass a range that reaches below zero. Such values
    // are marked and refused whatever the range is.
    const bool huge = j.is_number_unsigned() && j.get<std::uint64_t>() > INT64_MAX;
    const std::int64_t v = huge ? 0 : j.get<std::int64_t>();
    if (huge || v < lo || v > hi)
      Fail(path, Format("%s must lie in %lld..%lld", PathName(path).c_str(), static_cast<long long>(lo),
                        static_cast<long long>(hi)));
    return v;
  }

  // A UTF-8 string converted to the register's code page, at most maxLength
  // characters.
  std::string Text(const std::string& path, std::size_t maxLength) const {
    // The length is measured after conversion, where each character is one byte, so a Cyrillic
    // word of six letters counts as 6 and not as its 12 bytes of UTF-8.
    const json& j = At(path);
    if (!j.is_string()) Fail(path, PathName(path) + " must be a string");
    std::string ansi;
    if (!TryUtf8ToAnsi(j.get<std::string>(), ansi))
      Fail(path, PathName(path) + " holds a character the register's code page (Windows-1251) lacks");
    if (ansi.size() > maxLength)
      Fail(path, Format("%s is longer than %zu characters", PathName(path).c_str(), maxLength));
    return ansi;
  }

  // A packed-BCD number: null (not entered) or an integer, or a digit string,
  // of at most digits digits.
  std::optional<std::uint64_t> Bcd(const std::string& path, int digits) const {
    // Null gives an empty optional, which differs from a missing key: callers skip this method
    // when the key is absent and keep the default.
    const json& j = At(path);
    if (j.is_null()) return std::nullopt;
    // Becomes the first number with too many digits: 8 digits give 100000000, so 99999999 still
    // passes.
    std::uint64_t limit = 1;
    for (int i = 0; i < digits; ++i) limit *= 10;
    std::uint64_t v = 0;
    if (j.is_string()) {
      const std::string s = j.get<std::string>();
      // The length is checked before stoull runs, so the conversion cannot overflow for the 8 to
      // 12 digits used here. Leading zeros are accepted and dropped: "00012345" is read as 12345.
      if (s.empty() || s.size() > static_cast<std::size_t>(digits) ||
          s.find_first_not_of("0123456789") != std::string::npos)
        Fail(path, Format("%s must be null or up to %d digits", PathName(path).c_str(), digits));
      v = std::stoull(s);
    } else if (j.is_number_unsigned()) {
      // Negative numbers and fractions are not of this type and end in the refusal below.
      v = j.get<std::uint64_t>();
      if (v >= limit) Fail(path, Format("%s must be null or up to %d digits", PathName(path).c_str(), digits));
    } else {
      Fail(path, Format("%s must be null or up to %d digits", PathName(path).c_str(), digits));
    }
    return v;
  }

private:
  const TDocument& FDoc;
  std::string FFileName;
};

// A missing key leaves out untouched, and that is how the defaults survive. The cast does not
// check anything, so lo and hi must fit into T. For the root object obj is empty, which gives
// paths like "/address".
template <typename T>
void ReadInt(const TReader& r, const std::string& obj, const char* key, T& out, std::int64_t lo,
             std::int64_t hi) {
  if (r.Has(obj, key)) out = static_cast<T>(r.Integer(obj + "/" + key, lo, hi));
}

std::tm LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return tm;
}

// "YYYY-MM-DD hh:mm:ss" as an offset from the host's local time.
bool ParseClock(const std::string& text, std::int64_t& offset) {
  // The extra %c catches trailing text: a time with anything after its seconds converts seven
  // items instead of six and is refused.
  std::tm tm{};
  char rest = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                  &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &rest) != 6)
    return false;
  // struct tm counts years from 1900 and months from 0.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  // Leaves it to the host's time zone rules whether daylight saving time applies on that date.
  tm.tm_isdst = -1;
  std::tm check = tm;
  const std::time_t t = std::mktime(&tm);
  // mktime changes an impossible date into a real one, for example 30 February into a day in
  // March, so a day or month that differs from the input shows that the date did not exist.
  if (t == -1 || tm.tm_mday != check.tm_mday || tm.tm_mon != check.tm_mon) return false;
  std::tm now = LocalNow();
  // The offset is in seconds and positive for a time ahead of the host: at 12:00:00 the text for
  // 12:05:00 of the same day gives 300. It is written only on success.
  offset = static_cast<std::int64_t>(t) - static_cast<std::int64_t>(std::mktime(&now));
  return true;
}

// Works on the defaults already in fm, so a file may give just the keys it wants to change. For
// the three numbers read by Bcd an explicit null clears the default.
void ReadFiscalMemory(const TReader& r, TFiscalMemory& fm) {
  const std::string p = "/fiscalMemory";
  r.CheckObject(p, {"softwareVersion", "softwareBuild", "serial", "shiftNumber", "freeRecords", "fiscCount",
                    "restFiscCount", "inn", "eclActCount", "eclRestActCount", "eclNumber"});
  if (r.Has(p, "softwareVersion")) {
    fm.SoftwareVersion = r.Text(p + "/softwareVersion", 3);
  }
  ReadInt(r, p, "softwareBuild", fm.SoftwareBuild, 0, 65535);
  if (r.Has(p, "serial")) fm.Serial = r.Bcd(p + "/serial", 8);
  ReadInt(r, p, "shiftNumber", fm.ShiftNumber, 0, 65535);
  ReadInt(r, p, "freeRecords", fm.FreeRecords, 0, 65535);
  ReadInt(r, p, "fiscCount", fm.FiscCount, 0, 255);
  ReadInt(r, p, "restFiscCount", fm.RestFiscCount, 0, 255);
  if (r.Has(p, "inn")) fm.INN = r.Bcd(p + "/inn", 12);
  ReadInt(r, p, "eclActCount", fm.ECLActCount, 0, 255);
  ReadInt(r, p, "eclRestActCount", fm.ECLRestActCount, 0, 255);
  if (r.Has(p, "eclNumber")) fm.ECLNumber = r.Bcd(p + "/eclNumber", 10);
}

// Follows the same pattern: known keys only, and an absent key keeps the value already in di.
void ReadDeviceInfo(const TReader& r, TDeviceInfo& di) {
  const std::string p = "/deviceInfo";
  r.CheckObject(p, {"deviceType", "deviceSubType", "protocolVersion", "protocolSubVersion", "model",
                    "language", "name"});
  ReadInt(r, p, "deviceType", di.DeviceType, 0, 255);
  ReadInt(r, p, "deviceSubType", di.DeviceSubType, 0, 255);
  ReadInt(r, p, "protocolVersion", di.ProtocolVersion, 0, 255);
  ReadInt(r, p, "protocolSubVersion", di.ProtocolSubVersion, 0, 255);
  ReadInt(r, p, "model", di.Model, 0, 255);
  ReadInt(r, p, "language", di.Language, 0, 255);
  if (r.Has(p, "name")) di.Name = r.Text(p + "/name", 200);
}

// Per-row values: one value for every row, or an array of exactly rows.
template <typename T, typename ReadOne>
std::vector<T> ReadRows(const TReader& r, const std::string& path, WORD rows, ReadOne readOne) {
  // For a table of 4 rows, 0 becomes 0, 0, 0, 0, while [1800, 1000, 0, 0] is taken row by row. A
  // list that is shorter or longer is refused, so the result has exactly one value per row.
  const json& j = r.At(path);
  if (!j.is_array()) return std::vector<T>(rows, readOne(path));
  if (j.size() != rows)
    r.Fail(path, Format("%s must hold one value per row (%u), not %zu", PathName(path).c_str(), rows,
                        j.size()));
  std::vector<T> out;
  for (std::size_t i = 0; i < j.size(); ++i) out.push_back(readOne(path + "/" + std::to_string(i)));
  return out;
}

TField ReadField(const TReader& r, const std::string& p, WORD rows) {
  r.CheckObject(p, {"name", "type", "size", "min", "max", "initial", "values"});
  // These three have no default; the other keys are optional.
  for (const char* key : {"name", "type", "size"})
    if (!r.Has(p, key)) r.Fail(p, Format("the field lacks \"%s\"", key));
  TField f;
  f.Name = r.Text(p + "/name", 40);
  const json& type = r.At(p + "/type");
  // Comparing with the text is also false for a value of another type, so a number given as "type"
  // ends in the error below.
  if (type == "number")
    f.Type = ftNumber;
  else if (type == "text")
    f.Type = ftText;
  else
    r.Fail(p + "/type", "\"type\" must be \"number\" or \"text\"");
  if (f.Type == ftNumber) {
    f.Size = static_cast<BYTE>(r.Integer(p + "/size", 1, 4));
    // The range must be representable in Size bytes and in the 32-bit
    // minimum and maximum of the field description.
    const std::int64_t top = f.Size == 4 ? 0x7FFFFFFF : (std::int64_t{1} << (8 * f.Size)) - 1;
    const std::int64_t bottom = f.Size == 4 ? INT32_MIN : -(std::int64_t{1} << (8 * f.Size - 1));
    // Without "min" and "max" the field takes 0 up to the largest value of its size. A file giving
    // only "max": -5 is therefore refused, because the minimum is still 0.
    f.MinValue = 0;
    f.MaxValue = static_cast<LONG>(top);
    ReadInt(r, p, "min", f.MinValue, bottom, top);
    ReadInt(r, p, "max", f.MaxValue, bottom, top);
    if (f.MinValue > f.MaxValue) r.Fail(p + "/max", "\"max\" is below \"min\"");
    // Uses the field's range by reference, so minimum and maximum must be final before the first
    // value is read.
    auto one = [&](const std::string& path) { return r.Integer(path, f.MinValue, f.MaxValue); };
    if (r.Has(p, "initial"))
      f.InitialNumbers = ReadRows<std::int64_t>(r, p + "/initial", rows, one);
    else
      f.InitialNumbers.assign(rows, std::max<std::int64_t>(0, f.MinValue));
    // Without "values" the table starts out with its initial contents. FieldJson relies on this
    // when it leaves the key out.
    f.Numbers = r.Has(p, "values") ? ReadRows<std::int64_t>(r, p + "/values", rows, one) : f.InitialNumbers;
  } else {
    f.Size = static_cast<BYTE>(r.Integer(p + "/size", 1, 200));
    // For text the two numbers are read and kept, but they do not restrict the texts; only the
    // size does.
    ReadInt(r, p, "min", f.MinValue, INT32_MIN, INT32_MAX);
    ReadInt(r, p, "max", f.MaxValue, INT32_MIN, INT32_MAX);
    auto one = [&](const std::string& path) { return r.Text(path, f.Size); };
    if (r.Has(p, "initial"))
      f.InitialTexts = ReadRows<std::string>(r, p + "/initial", rows, one);
    else
      f.InitialTexts.assign(rows, std::string());
    f.Texts = r.Has(p, "values") ? ReadRows<std::string>(r, p + "/values", rows, one) : f.InitialTexts;
  }
  return f;
}

// The result replaces the default tables as a whole; a file that gives "tables" does not merge
// with them.
std::vector<TTable> ReadTables(const TReader& r) {
  r.CheckArray("/tables", 0, MaxTables);
  std::vector<TTable> tables;
  // Runs across all tables, since many tables of moderate size can add up to as much as one big
  // one.
  std::size_t cells = 0;
  for (std::size_t i = 0; i < r.At("/tables").size(); ++i) {
    const std::string p = "/tables/" + std::to_string(i);
    r.CheckObject(p, {"name", "rows", "fields"});
    for (const char* key : {"name", "fields"})
      if (!r.Has(p, key)) r.Fail(p, Format("the table lacks \"%s\"", key));
    TTable t;
    t.Name = r.Text(p + "/name", 40);
    ReadInt(r, p, "rows", t.RowCount, 1, 65535);
    r.CheckArray(p + "/fields", 1, MaxFields);
    // Added up before any field is read, because ReadField already builds one value per row. With
    // 65535 rows, 16 fields give 1048560 cells and pass the limit of 1048576, while a 17th field
    // goes over it.
    cells += std::size_t{t.RowCount} * r.At(p + "/fields").size();
    if (cells > MaxCells) r.Fail(p, Format("the tables hold more than %zu cells (rows times fields)", MaxCells));
    for (std::size_t f = 0; f < r.At(p + "/fields").size(); ++f)
      t.Fields.push_back(ReadField(r, p + "/fields/" + std::to_string(f), t.RowCount));
    tables.push_back(std::move(t));
  }
  return tables;
}

// The list in the file sets the number of registers, and an empty list is allowed. The values are
// cast unchecked after the range test, so lo and hi must fit into T.
template <typename T>
std::vector<T> ReadRegisters(const TReader& r, const char* key, std::int64_t lo, std::int64_t hi) {
  const std::string p = std::string("/") + key;
  r.CheckArray(p, 0, MaxEntries);
  std::vector<T> out;
  for (std::size_t i = 0; i < r.At(p).size(); ++i)
    out.push_back(static_cast<T>(r.Integer(p + "/" + std::to_string(i), lo, hi)));
  return out;
}

TState ReadState(const TReader& r) {
  // Everything below only overwrites, so an empty object yields the default state.
  TState s = DefaultState();
  r.CheckObject("", {"address",         "operator",
                     "softwareVersion", "softwareBuild",
                     "softwareDate",    "docNumber",
                     "flags",           "mode",
                     "subMode",         "port",
                     "clock",           "clockOffset",
                     "fiscalMemory",    "deviceInfo",
                     "bitNames",        "dumpBlockCounts",
                     "moneyRegisters",  "operationalRegisters",
                     "stockRegisters",  "decimalPoint",
                     "ports",           "tables"});
  ReadInt(r, "", "address", s.Address, 2, 255);
  ReadInt(r, "", "operator", s.Operator, 0, 255);
  if (r.Has("", "softwareVersion")) {
    const std::string v = r.Text("/softwareVersion", 2);
    // Text limits the length only upwards, so a version that is too short has to be refused here
    // before both characters are copied.
    if (v.size() != 2) r.Fail("/softwareVersion", "\"softwareVersion\" must be two characters");
    s.SoftwareVersion[0] = v[0];
    s.SoftwareVersion[1] = v[1];
  }
  ReadInt(r, "", "softwareBuild", s.SoftwareBuild, 0, 65535);
  if (r.Has("", "softwareDate")) {
    const std::string text = r.Text("/softwareDate", 10);
    int y = 0, m = 0, d = 0;
    char rest = 0;
    // As in ParseClock, a fourth converted item means text after the date. The limits on the year
    // make the offset from 2000 fit into a byte as 0 to 99.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &rest) != 3 || y < 2000 || y > 2099 || m < 1 ||
        m > 12 || d < 1 || d > 31)
      r.Fail("/softwareDate", "\"softwareDate\" must be a date YYYY-MM-DD from 2000 to 2099");
    s.SoftwareDay = static_cast<BYTE>(d);
    s.SoftwareMonth = static_cast<BYTE>(m);
    s.SoftwareYear = static_cast<BYTE>(y - 2000);
  }
  ReadInt(r, "", "docNumber", s.DocNumber, 0, 65535);
  ReadInt(r, "", "flags", s.Flags, 0, 65535);
  ReadInt(r, "", "mode", s.Mode, 0, 255);
  ReadInt(r, "", "subMode", s.SubMode, 0, 255);
  // Both keys set the same ClockOffset, and the later one would silently win.
  if (r.Has("", "clock") && r.Has("", "clockOffset"))
    r.Fail("/clockOffset", "give either \"clock\" or \"clockOffset\", not both");
  if (r.Has("", "clock")) {
    const json& c = r.At("/clock");
    // "now" has to be tested first, because ParseClock would refuse it as a time.
    if (c == "now")
      s.ClockOffset = 0;
    else if (!c.is_string() || !ParseClock(c.get<std::string>(), s.ClockOffset))
      r.Fail("/clock", "\"clock\" must be \"now\" or a time \"YYYY-MM-DD hh:mm:ss\"");
  }
  ReadInt(r, "", "clockOffset", s.ClockOffset, -3155760000LL, 3155760000LL);
  if (r.Has("", "fiscalMemory")) ReadFiscalMemory(r, s.FiscalMemory);
  if (r.Has("", "deviceInfo")) ReadDeviceInfo(r, s.DeviceInfo);
  if (r.Has("", "bitNames")) {
    // Minimum and maximum are equal, so the list must name all 16 bits; the loop below relies on
    // that count.
    r.CheckArray("/bitNames", 16, 16);
    s.BitNames.clear();
    for (int i = 0; i < 16; ++i) s.BitNames.push_back(r.Text("/bitNames/" + std::to_string(i), 40));
  }
  if (r.Has("", "dumpBlockCounts")) {
    r.CheckArray("/dumpBlockCounts", 6, 6);
    // The list already holds the default devices, and new ones would otherwise be appended behind
    // them.
    s.DumpDevices.clear();
    for (int i = 0; i < 6; ++i)
      s.DumpDevices.push_back(
          TDumpDevice{static_cast<WORD>(r.Integer("/dumpBlockCounts/" + std::to_string(i), 0, 65535))});
  }
  if (r.Has("", "moneyRegisters"))
    s.MoneyRegisters = ReadRegisters<std::uint64_t>(r, "moneyRegisters", 0, 281474976710655LL);
  if (r.Has("", "operationalRegisters"))
    s.OperationalRegisters = ReadRegisters<WORD>(r, "operationalRegisters", 0, 65535);
  if (r.Has("", "stockRegisters"))
    s.StockRegisters = ReadRegisters<std::int64_t>(r, "stockRegisters", INT32_MIN, INT32_MAX);
  ReadInt(r, "", "decimalPoint", s.DecimalPoint, 0, 1);
  if (r.Has("", "ports")) {
    // At least one port is required, so that the default Port 0 stays a valid index when the file
    // does not give "port".
    r.CheckArray("/ports", 1, MaxPorts);
    s.Ports.clear();
    for (std::size_t i = 0; i < r.At("/ports").size(); ++i) {
      const std::string p = "/ports/" + std::to_string(i);
      r.CheckObject(p, {"baudRate", "timeOut"});
      TPort port;
      ReadInt(r, p, "baudRate", port.BaudRate, 1, 8);
      ReadInt(r, p, "timeOut", port.TimeOut, 0, 255);
      s.Ports.push_back(port);
    }
  }
  // Read after the ports, because the valid range depends on the list just loaded: with two ports
  // only 0 and 1 are accepted.
  ReadInt(r, "", "port", s.Port, 0, 255);
  if (s.Port >= s.Ports.size())
    r.Fail(r.Has("", "port") ? "/port" : "",
           Format("\"port\" %u is not one of the %zu ports", s.Port, s.Ports.size()));
  if (r.Has("", "tables")) s.Tables = ReadTables(r);
  return s;
}

}  // namespace

// The reader's checks keep the library's exceptions out; the try block is for
// a value one of them let through unfit.
TState ParseState(const std::string& jsonText, const std::string& fileName) try {
  // The document and the counter are declared before the builder, which keeps references to both.
  TDocument doc;
  std::size_t consumed = 0;
  TBuilder builder(jsonText, consumed, doc);
  const TCountingIterator first(jsonText.data(), &consumed);
  const TCountingIterator last(jsonText.data() + jsonText.size(), &consumed);
  // False covers syntax errors as well as the builder's own refusals; both have left their reason
  // and line in the builder.
  if (!json::sax_parse(first, last, &builder)) {
    throw EStateError(fileName, builder.ErrorLine, builder.Error);
  }
  TReader reader(doc, fileName);
  // Checked before ReadState, since a file holding only a number or a list is valid JSON too.
  if (!doc.Root.is_object()) reader.Fail("", "the state must be a JSON object");
  return ReadState(reader);
} catch (const json::exception& e) {
  throw EStateError(fileName, 0, EmuJson::Reason(e));
}

// A file that cannot be read is reported as an EStateError as well, so callers see one type for
// both read and content errors.
TState LoadStateFile(const std::string& fileName) {
  std::string text;
  try {
    text = BoundedFile::Read(fileName, MaxStateFileSize);
  } catch (const BoundedFile::EFileError& e) {
    throw EStateError(fileName, 0, e.Reason);
  }
  return ParseState(text, fileName);
}

// ---- Writing --------------------------------------------------------------

namespace {

using ojson = nlohmann::ordered_json;

ojson Utf8(const std::string& ansi) { return AnsiToUtf8(ansi); }

// An empty optional is written as null, which TReader::Bcd reads back as not entered.
ojson Bcd(const std::optional<std::uint64_t>& v) { return v ? ojson(*v) : ojson(nullptr); }

template <typename T>
ojson RowsJson(const std::vector<T>& values, const std::function<ojson(const T&)>& one) {
  // The reverse of ReadRows: equal values shrink to one, so 30 rows of 0 become a single 0. An
  // empty list must not take this path, as it has no front element, and is written as [].
  bool same = !values.empty();
  for (const T& v : values) same = same && v == values.front();
  if (same) return one(values.front());
  ojson a = ojson::array();
  for (const T& v : values) a.push_back(one(v));
  return a;
}

ojson FieldJson(const TField& f) {
  // The ordered JSON type keeps the keys in the order given here, so saved files stay easy to read
  // and compare.
  ojson j = {{"name", Utf8(f.Name)},
             {"type", f.Type == ftNumber ? "number" : "text"},
             {"size", f.Size},
             {"min", f.MinValue},
             {"max", f.MaxValue}};
  if (f.Type == ftNumber) {
    // Spelled out as std::function because RowsJson deduces its type from both arguments, and a
    // bare lambda would not match.
    const std::function<ojson(const std::int64_t&)> one = [](const std::int64_t& v) { return ojson(v); };
    j["initial"] = RowsJson(f.InitialNumbers, one);
    // Written only when the table has been changed; on loading, a missing "values" is filled from
    // "initial".
    if (f.Numbers != f.InitialNumbers) j["values"] = RowsJson(f.Numbers, one);
  } else {
    const std::function<ojson(const std::string&)> one = [](const std::string& v) { return Utf8(v); };
    j["initial"] = RowsJson(f.InitialTexts, one);
    if (f.Texts != f.InitialTexts) j["values"] = RowsJson(f.Texts, one);
  }
  return j;
}

}  // namespace

// The clock is written as "clockOffset" and not as "clock", so a reloaded register keeps its
// distance from the host's time instead of returning to the moment of saving.
std::string StateToJson(const TState& s) {
  const TFiscalMemory& fm = s.FiscalMemory;
  const TDeviceInfo& di = s.DeviceInfo;
  ojson j = ojson::object();
  j["address"] = s.Address;
  j["operator"] = s.Operator;
  // The length is given explicitly because the two characters are not followed by a terminating
  // zero.
  j["softwareVersion"] = Utf8(std::string(s.SoftwareVersion, 2));
  j["softwareBuild"] = s.SoftwareBuild;
  j["softwareDate"] = Format("%04d-%02d-%02d", 2000 + s.SoftwareYear, s.SoftwareMonth, s.SoftwareDay);
  j["docNumber"] = s.DocNumber;
  j["flags"] = s.Flags;
  j["mode"] = s.Mode;
  j["subMode"] = s.SubMode;
  j["port"] = s.Port;
  j["clockOffset"] = s.ClockOffset;
  j["fiscalMemory"] = {{"softwareVersion", Utf8(fm.SoftwareVersion)},
                       {"softwareBuild", fm.SoftwareBuild},
                       {"serial", Bcd(fm.Serial)},
                       {"shiftNumber", fm.ShiftNumber},
                       {"freeRecords", fm.FreeRecords},
                       {"fiscCount", fm.FiscCount},
                       {"restFiscCount", fm.RestFiscCount},
                       {"inn", Bcd(fm.INN)},
                       {"eclActCount", fm.ECLActCount},
                       {"eclRestActCount", fm.ECLRestActCount},
                       {"eclNumber", Bcd(fm.ECLNumber)}};
  j["deviceInfo"] = {{"deviceType", di.DeviceType},
                     {"deviceSubType", di.DeviceSubType},
                     {"protocolVersion", di.ProtocolVersion},
                     {"protocolSubVersion", di.ProtocolSubVersion},
                     {"model", di.Model},
                     {"language", di.Language},
                     {"name", Utf8(di.Name)}};
  // Created as an array before the loop so that an empty list is still written, as []. The ports
  // and tables below are handled the same way.
  j["bitNames"] = ojson::array();
  for (const std::string& name : s.BitNames) j["bitNames"].push_back(Utf8(name));
  j["dumpBlockCounts"] = ojson::array();
  for (const TDumpDevice& d : s.DumpDevices) j["dumpBlockCounts"].push_back(d.BlockCount);
  j["moneyRegisters"] = s.MoneyRegisters;
  j["operationalRegisters"] = s.OperationalRegisters;
  j["stockRegisters"] = s.StockRegisters;
  j["decimalPoint"] = s.DecimalPoint;
  j["ports"] = ojson::array();
  for (const TPort& p : s.Ports) j["ports"].push_back({{"baudRate", p.BaudRate}, {"timeOut", p.TimeOut}});
  j["tables"] = ojson::array();
  for (const TTable& t : s.Tables) {
    ojson fields = ojson::array();
    for (const TField& f : t.Fields) fields.push_back(FieldJson(f));
    j["tables"].push_back({{"name", Utf8(t.Name)}, {"rows", t.RowCount}, {"fields", fields}});
  }
  return j.dump(2) + "\n";
}

// The text goes to a temporary file next to the target, which then takes the target's name. Until
// that rename the old state file remains untouched, so a failed write does not destroy it.
void SaveStateFile(const std::string& fileName, const TState& state) {
  const std::string text = StateToJson(state);
  const std::string temp = fileName + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) throw Exception(Format("%s: %s", temp.c_str(), std::strerror(errno)));
    out << text;
    // Pushes the buffered text out now, so a full disk shows in the check below and not unnoticed
    // in the destructor.
    out.flush();
    if (!out) throw Exception(Format("%s: %s", temp.c_str(), std::strerror(errno)));
  }
  if (std::rename(temp.c_str(), fileName.c_str()) != 0) {
    // Saved first because remove may change errno, and the message must give the reason the rename
    // failed.
    const int error = errno;
    std::remove(temp.c_str());
    throw Exception(Format("%s: %s", fileName.c_str(), std::strerror(error)));
  }
}

}  // namespace EmuState
