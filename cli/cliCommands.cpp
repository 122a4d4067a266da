/*
 * Turns a command line into one handler call and an exit status, with a single table supplying
 * names, argument limits, options, help texts and handlers. Execute asks FindCommand for the table
 * entry, joins the words around the command into one list and hands it to Run. Run parses that
 * list against the options the entry allows, builds the device selection and a context, calls the
 * handler and prints the report the handler filled. Mistakes travel as exceptions, which Execute
 * turns into text on err and status 1 or 2. Options may stand before the command as well as after
 * it, so FindCommand has to know which of them take a value.
 */
#include "cli/cliCommands.h"

#include <algorithm>
#include <ostream>

#include "cli/cliAnswers.h"
#include "cli/cliDemo.h"
#include "cli/cliDescribe.h"
#include "cli/cliDevices.h"
#include "cli/cliEcr.h"
#include "cli/cliListen.h"
#include "cli/cliSearch.h"
#include "cli/cliSystem.h"
#include "cli/cliTables.h"
#include "cli/cliWindows.h"
#include "platform/CodePage.h"
#include "platform/Trace.h"

namespace cliCommands {

using cliArgs::EUsage;
using cliArgs::TOptionDef;

namespace {

// Built on first use and shared afterwards. Run copies the list before it appends a command's own
// options, so additions for one command never reach the next.
const std::vector<TOptionDef>& GlobalOptions() {
  static const std::vector<TOptionDef> options = {
      {"json", 0, "", "print the data as JSON"},
      {"trace", 0, "", "the driver's trace lines on stderr"},
      {"help", 'h', "", "this help"},
  };
  return options;
}

// Returns the same vector on each call, and callers depend on that: FindCommand and Run take
// begin() and end() from separate calls, which form a range only when both belong to one vector.
// An entry with an empty Value is a flag. FindCommand uses this to decide how many words to skip,
// so an option that takes a value must name it here.
const std::vector<TOptionDef>& SelectionOptions() {
  static const std::vector<TOptionDef> options = {
      {"device", 0, "N", "the logical device number N (default: the current device)"},
      {"port", 0, "N", "COM port N for this run"},
      {"baud", 0, "B", "baud-rate code 1..8 or rate in bit/s for this run"},
      {"address", 0, "A", "register address 2..255 for this run"},
      {"fuel", 0, "", "petrol mode on for this run"},
      {"no-fuel", 0, "", "petrol mode off for this run"},
      {"repeat", 0, "N", "send attempts per command (RepeatCount, default 8)"},
  };
  return options;
}

// What an unmapped COM<N> opens.
#ifdef _WIN32
const char* const DefaultPortDevice = "\\\\.\\COM<N>";
#else
// COM numbers start at 1 and ttyS numbers at 0, so COM1 is shown as /dev/ttyS0. Being a plain
// constant, the pointer is already set when Table is built at start-up and puts it into the help
// of "ports unmap".
const char* const DefaultPortDevice = "/dev/ttyS<N-1>";
#endif

// clang-format off
const std::vector<TCommand> Table = {
    {"info", "", "Device information: type, protocol, model and name of the register.",
     {}, 0, 0, true, false, cliEcr::Info},
    {"state", "", "The register's state, with the mode named as the test program names it.",
     {}, 0, 0, true, false, cliEcr::State},
    {"flags", "", "The sixteen flags of the state with the names the register gives them.",
     {}, 0, 0, true, false, cliEcr::Flags},
    {"fm", "", "Fiscal-memory state; \"не введен\" stands for a number not entered.",
     {}, 0, 0, true, false, cliEcr::FiscalMemory},
    {"registers", "cash|optn|rest", "All registers of a kind, from 0 up to the first number the register refuses.",
     {}, 1, 1, true, false, cliEcr::Registers},
    {"dump", "DEVICE [--from N] [--to M] -o FILE",
     "Reads the dump of DEVICE (1..6 or fm, clock, nvram, fmcpu, rom, ram) into FILE: the raw bytes of the "
     "blocks in order, as the test program saves them.",
     {{"from", 0, "N", "first block (default 0)"}, {"to", 0, "M", "last block (default the device's last)"},
      {"output", 'o', "FILE", "the dump file to write"}},
     1, 1, true, false, cliEcr::Dump},
    {"tables", "[--refresh]",
     "The register's tables with their row and field counts, from the table cache of this firmware build "
     "when it has them.",
     {{"refresh", 0, "", "read the descriptions from the register again and cache them"}},
     0, 0, true, false, cliTables::Tables},
    {"table", "N [--refresh] [--set [ROW:]FIELD=VALUE,... | --set-file FILE]",
     "Table N: its fields with names, types and ranges (from the table cache when it has them), and the "
     "values of all rows. --set writes values instead: FIELD is the field's number or name, ROW 1 unless "
     "given; every value is checked against its field before anything is written.",
     {{"refresh", 0, "", "read the descriptions from the register again and cache them"},
      {"set", 0, "LIST", "write [ROW:]FIELD=VALUE items, separated by commas"},
      {"set-file", 0, "FILE", "write the values of a JSON object {\"[ROW:]FIELD\": value, ...}"}},
     1, 1, true, false, cliTables::Table},
    {"get", "TABLE ROW FIELD", "One field of one row of a table.",
     {}, 3, 3, true, false, cliEcr::GetField},
    {"set", "TABLE ROW FIELD VALUE", "Writes one field of one row of a table.",
     {}, 4, 4, true, false, cliEcr::SetField},
    {"beep", "", "The register beeps.",
     {}, 0, 0, true, false, cliEcr::Beep},
    {"date", "DD.MM.YYYY | --now", "Sets the register's date; --now sets the date and the time from this computer's clock.",
     {{"now", 0, "", "the date and time of this computer"}}, 0, 1, true, false, cliEcr::SetDate},
    {"time", "HH:MM[:SS] | --now", "Sets the register's time; --now sets the date and the time from this computer's clock.",
     {{"now", 0, "", "the date and time of this computer"}}, 0, 1, true, false, cliEcr::SetTime},
    {"init-tables", "[--yes]", "Initialises the register's tables with their start values. Asks first.",
     {{"yes", 'y', "", "do not ask"}}, 0, 0, true, false, cliEcr::InitTables},
    {"devices", "", "The logical devices of the driver; the current one is marked.",
     {}, 0, 0, false, false, cliDevices::List},
    {"devices add", "[NAME] [--select]",
     "Adds a logical device with the default settings and saves the list. The current device stays current "
     "unless --select.",
     {{"select", 0, "", "make the new device current"}}, 0, 1, false, false, cliDevices::Add},
    {"devices delete", "N", "Deletes logical device N and saves the list.",
     {}, 1, 1, false, false, cliDevices::Delete},
    {"devices select", "N", "Makes logical device N the current device and saves the list.",
     {}, 1, 1, false, false, cliDevices::Select},
    {"devices rename", "N NAME", "Renames logical device N (at most 20 characters) and saves the list.",
     {}, 2, 2, false, false, cliDevices::Rename},
    {"devices set", "N port|baud|address|fuel VALUE", "Changes a setting of logical device N and saves the list.",
     {}, 3, 3, false, false, cliDevices::Set},
    {"devices export", "FILE", "Writes the stored image of the device list (IPersistMemory.Save) to FILE.",
     {}, 1, 1, false, false, cliDevices::Export},
    {"devices import", "FILE", "Loads a stored image of the device list from FILE (IPersistMemory.Load) and saves it.",
     {}, 1, 1, false, false, cliDevices::Import},
    {"ports", "", "The serial devices of this computer and the COM port map.",
     {}, 0, 0, false, false, cliDevices::Ports},
    {"ports map", "N PATH|URL", "Maps COM port N to the serial device PATH or the network port URL (tcp://HOST:PORT, rfc2217://HOST:PORT).",
     {}, 2, 2, false, false, cliDevices::MapPort},
    {"ports unmap", "N", std::string("Removes COM port N from the port map (it then means ") + DefaultPortDevice + ").",
     {}, 1, 1, false, false, cliDevices::UnmapPort},
    {"search", "[--ports LIST] [--bauds LIST] [--types LIST] [--add [--select]] [--window MS]",
     "Searches the serial ports for registers: every port, baud rate and register type, all ports at once. "
     "Prints port, baud rate, address, petrol mode and name of each register found; --add adds each as a "
     "logical device named after it and saves the list. The settings of the current device are left as they were.",
     {{"ports", 0, "LIST", "COM port numbers, e.g. 1,3-4 (default: the serial devices that open)"},
      {"bauds", 0, "LIST", "baud-rate codes 1..8 or rates (default: all eight)"},
      {"types", 0, "LIST", "1 ordinary registers, 2 ОРВИН-01-03K in petrol mode (default 1)"},
      {"add", 0, "", "add every register found as a logical device"},
      {"select", 0, "", "with --add: make the last one added the current device"},
      {"window", 0, "MS", "quiet time that ends the answers to one broadcast (default 700)"}},
     0, 0, false, false, cliSearch::Search},
    {"listen", "--answers FILE [--count N] [--timeout S]",
     "Petrol mode: answers the register's requests from FILE and prints each request with its answer, until "
     "Ctrl+C, N requests or S seconds.",
     {{"answers", 0, "FILE", "the answers (format: cli/README.md)"}, {"count", 0, "N", "end after N requests"},
      {"timeout", 0, "S", "end after S seconds"}},
     0, 0, true, false, cliListen::Listen},
    {"properties", "",
     "Opens the driver's property page on the current device, as ShowProperties does; needs a display. "
     "Prints the current device as the page left it.",
     {}, 0, 0, false, false, cliWindows::Properties},
    {"about", "", "Opens the driver's About box; needs a display.",
     {}, 0, 0, false, false, cliWindows::About},
    {"describe", "[INTERFACE]", "The driver's type library: interfaces, members, DISPIDs, types and help strings.",
     {}, 0, 1, false, false, cliDescribe::Describe},
    {"emulator", "[OPTIONS]", "Runs the register emulator in the foreground (zelvo emulator --help: its options).",
     {}, 0, 1000, false, true, cliDemo::RunEmulator},
    {"demo", "[--dir DIR]",
     "Shows the driver at work on an emulated register, in a private registry store; ends in seconds.",
     {{"dir", 0, "DIR", "the demo's folder (new or empty; default a new temporary folder)"}},
     0, 0, false, false, cliDemo::Demo},
};
// clang-format on

std::string UsageLine(const TCommand& command) {
  // The blank is added only with a usage text, so beep gives "usage: zelvo beep" without a
  // trailing space.
  return "usage: zelvo " + command.Name + (command.Usage.empty() ? "" : " " + command.Usage);
}

// Printed when no command was found; after that point Execute prints the UsageLine of the command
// instead.
const char* const ProgramUsage = "usage: zelvo [--json] [--trace] COMMAND [ARGS] (zelvo --help lists the commands)";

void WriteOptions(std::ostream& out, const std::vector<TOptionDef>& options) {
  for (const TOptionDef& o : options) {
    // The name column is 18 characters wide: "-o, --output FILE" has 17 and gets one blank,
    // "--json" has 6 and gets twelve. A name of 18 or more still gets one blank, because the
    // subtraction is unsigned and would wrap around for longer names.
    std::string name = (o.Short ? std::string("-") + o.Short + ", " : "") + "--" + o.Name +
                       (o.Value.empty() ? "" : " " + o.Value);
    out << "  " << name << std::string(name.size() < 18 ? 18 - name.size() : 1, ' ') << o.Help << '\n';
  }
}

void WriteProgramHelp(std::ostream& out) {
  out << "zelvo: the command-line client of the Zelvo 88 cash register driver\n"
      << "usage: zelvo [options] COMMAND [ARGS]\n\nCommands:\n";
  for (const TCommand& c : Table) {
    const std::string head = c.Name + (c.Usage.empty() ? "" : " " + c.Usage);
    // The first sentence of the help.
    const std::size_t end = c.Help.find(". ");
    // A full stop ends the sentence only when a blank follows, so "IPersistMemory.Save" does not
    // cut the text, but an abbreviation such as "e.g. " in a command's Help would. Help of one
    // sentence has no match and is printed whole; npos is passed on unchanged there, since npos +
    // 1 would be 0 and print nothing. The + 1 keeps the full stop itself.
    out << "  " << head << '\n' << "      " << c.Help.substr(0, end == std::string::npos ? end : end + 1) << '\n';
  }
  out << "\nOptions of every command:\n";
  WriteOptions(out, GlobalOptions());
  out << "\nOptions of the commands that talk to the register:\n";
  WriteOptions(out, SelectionOptions());
  out << "\nzelvo COMMAND --help tells more. Exit status: 0 success, 1 failure, 2 wrong command line.\n";
}

void WriteCommandHelp(std::ostream& out, const TCommand& c) {
  out << UsageLine(c) << "\n\n" << c.Help << '\n';
  if (!c.Options.empty()) {
    out << "\nOptions:\n";
    WriteOptions(out, c.Options);
  }
  // Follows the same flag by which Run lets the parser accept these options, so the help and the
  // accepted options agree.
  if (c.Selects) {
    out << "\nDevice selection (for this run only, never saved):\n";
    WriteOptions(out, SelectionOptions());
  }
  out << "\nOptions of every command:\n";
  WriteOptions(out, GlobalOptions());
}

// The command whose name the first words of tokens give (two words before
// one); the index of its first word.
const TCommand* FindCommand(const std::vector<std::string>& tokens, std::size_t& at, std::size_t& words) {
  // Options of the program may come before the command.
  at = 0;
  // The options passed over here are not lost: at tells Execute where they end, and it puts them
  // in front of the remaining arguments for Run to parse.
  while (at < tokens.size() && cliArgs::IsOption(tokens[at])) {
    const std::string& t = tokens[at];
    auto def = std::find_if(SelectionOptions().begin(), SelectionOptions().end(),
                             [&](const TOptionDef& s) { return t == "--" + s.Name; });
    // An option with a separate value takes two words, otherwise the value would be taken for the
    // command: in "--port 3 beep" at moves from 0 to 2. "--port=3" is a single word, does not
    // equal "--port" and moves at by one, as do flags and options not in the selection list.
    at += def != SelectionOptions().end() && !def->Value.empty() ? 2 : 1;
  }
  // at can lie beyond the end, not just on it: a lone "--port" moves it to 2 with one token.
  if (at >= tokens.size()) return nullptr;
  // For "devices add" the entry "devices" matches first with words = 1, then the two-word entry
  // replaces it with words = 2 and ends the search. The result does not depend on which of them
  // comes first in Table. In "devices Till" no two-word name fits, so "devices" stays and "Till"
  // becomes an argument.
  const TCommand* found = nullptr;
  for (const TCommand& c : Table) {
    const std::size_t space = c.Name.find(' ');
    if (space == std::string::npos) {
      if (c.Name == tokens[at] && !found) found = &c, words = 1;
    } else if (at + 1 < tokens.size() && c.Name == tokens[at] + " " + tokens[at + 1]) {
      found = &c, words = 2;
      break;
    }
  }
  return found;
}

// Checks the ranges of the selection options before any handler runs, so a wrong value ends as an
// EUsage before the register is addressed. For a command without Selects the parser has not been
// given these options, and the selection keeps its defaults.
cliDriver::TSelection SelectionOf(const cliArgs::TParsed& p) {
  cliDriver::TSelection s;
  s.Device = p.Int("device", 1, 99);
  s.Port = p.Int("port", 1, 32);
  if (p.Has("baud")) s.Baud = cliArgs::ParseBaud(p.Value("baud"), "--baud");
  s.Address = p.Int("address", 2, 255);
  s.Repeat = p.Int("repeat", 1, 255);
  // Neither option given leaves Fuel at its default, which is distinct from switching petrol mode
  // off.
  if (p.Has("fuel") && p.Has("no-fuel")) throw EUsage("give --fuel or --no-fuel, not both");
  if (p.Has("fuel")) s.Fuel = true;
  if (p.Has("no-fuel")) s.Fuel = false;
  return s;
}

int Run(const TCommand& command, std::vector<std::string> rest, std::ostream& out) {
  // The handler gets its words untouched, including options that stood before the command. Nothing
  // is parsed here, so --help reaches the emulator itself, MinArgs and MaxArgs are not checked and
  // no report is written.
  if (command.PassThrough) {
    cliArgs::TParsed parsed;
    parsed.Args = std::move(rest);
    cliContext::TContext context(std::move(parsed), {}, false, out);
    command.Handler(context);
    return 0;
  }
  // The parser gets exactly the options this command may have: the global ones, its own and, with
  // Selects, the device selection.
  std::vector<TOptionDef> defs = GlobalOptions();
  defs.insert(defs.end(), command.Options.begin(), command.Options.end());
  if (command.Selects) defs.insert(defs.end(), SelectionOptions().begin(), SelectionOptions().end());
  cliArgs::TParsed parsed;
  try {
    // An EUsage from here may only mean that a selection option was given to a command without
    // Selects. The handler looks for such a word, alone or with "=value", and gives the clearer
    // reason: "devices --port 3" ends with "--port does not apply to devices".
    parsed = cliArgs::Parse(rest, defs);
  } catch (const EUsage& e) {
    // A selection option where none applies says so.
    for (const TOptionDef& s : SelectionOptions())
      for (const std::string& t : rest)
        if (!command.Selects && (t == "--" + s.Name || t.rfind("--" + s.Name + "=", 0) == 0))
          throw EUsage("--" + s.Name + " does not apply to " + command.Name);
    // No selection option was to blame, so the parser's own message goes on to Execute.
    throw;
  }
  // Comes before the argument count, so that "zelvo table --help" works without the table number
  // it otherwise requires.
  if (parsed.Has("help")) {
    WriteCommandHelp(out, command);
    return 0;
  }
  const int count = static_cast<int>(parsed.Args.size());
  if (count < command.MinArgs) throw EUsage("too few arguments");
  if (count > command.MaxArgs) throw EUsage("too many arguments");
  if (parsed.Has("trace")) {
    // The trace target is reloaded after the variable has changed and before the handler runs. The
    // variable belongs to the process, so it also stays set for commands run later in it, such as
    // the steps of the demo.
    cliSystem::SetEnvironment("ZELVO_TRACE", "stderr");
    ReloadTraceTarget();
  }
  // The selection and the JSON flag are read first because the next statement moves parsed into
  // the context and leaves it unusable.
  const cliDriver::TSelection selection = SelectionOf(parsed);
  const bool json = parsed.Has("json");
  cliContext::TContext context(std::move(parsed), selection, json, out);
  try {
    command.Handler(context);
  } catch (...) {
    // A handler may have gathered part of its data before it failed. The report says whether that
    // part is worth printing; the exception then goes on, so that the exit status still shows the
    // failure.
    if (context.Report().KeptOnFailure()) context.Report().Write(out, json);
    throw;
  }
  context.Report().Write(out, json);
  out.flush();
  return 0;
}

}  // namespace

// Table is filled while the program's static objects are set up, so this must not be called from
// the initialiser of a static object in another source.
const std::vector<TCommand>& Commands() { return Table; }

int Execute(const std::vector<std::string>& tokens, std::ostream& out, std::ostream& err) {
  std::size_t at = 0, words = 0;
  const TCommand* command = FindCommand(tokens, at, words);
  if (!command) {
    // --help or -h counts anywhere in the line, even after an unknown command, and gives the
    // program help with status 0. An empty line gets the same text, but on err and with status 2.
    if (std::find(tokens.begin(), tokens.end(), "--help") != tokens.end() ||
        std::find(tokens.begin(), tokens.end(), "-h") != tokens.end() || tokens.empty()) {
      WriteProgramHelp(tokens.empty() ? err : out);
      return tokens.empty() ? 2 : 0;
    }
    // at may be past the end when the line held only options, so it is checked before it is used
    // as an index.
    if (at < tokens.size()) err << "zelvo: unknown command \"" << tokens[at] << "\"\n";
    else err << "zelvo: no command given\n";
    err << ProgramUsage << std::endl;
    return 2;
  }
  // Leaves out just the command's words: for "--json devices add Till" at is 1 and words is 2, so
  // rest becomes "--json Till".
  std::vector<std::string> rest(tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(at));
  rest.insert(rest.end(), tokens.begin() + static_cast<std::ptrdiff_t>(at + words), tokens.end());
  try {
    // The handlers below go from special to general. EUsage derives from std::runtime_error, so a
    // std::exception handler placed first would take it and give status 1 without the usage line.
    return Run(*command, std::move(rest), out);
  } catch (const EUsage& e) {
    // Flushing out before writing to err keeps the two in order when both go to the same terminal.
    out.flush();
    err << "zelvo: " << e.what() << '\n' << UsageLine(*command) << std::endl;
    return 2;
  } catch (const cliDriver::ECliError& e) {
    out.flush();
    err << e.what() << std::endl;
    return 1;
  } catch (const Exception& e) {
    // The platform's messages are 8-bit.
    out.flush();
    err << "zelvo: " << AnsiToUtf8(e.Message()) << std::endl;
    return 1;
  } catch (const std::exception& e) {
    out.flush();
    err << "zelvo: " << e.what() << std::endl;
    return 1;
  }
}

}  // namespace cliCommands
