/*
 * Carries out one command line against the service control manager and prints the outcome. Execute
 * chooses a method by the first word; that method checks its options, opens the manager and, where
 * one is named, the service with the rights it needs, makes the call and prints a block built by
 * ScFormat. Success travels back as a bool, which Run turns into the exit code. Whoever finds a
 * fault prints it before returning false or a null handle, so callers up the chain add no message.
 * Call failures are read from the last error, which ties Failed closely to the call before it.
 */
#include "tools/vexnor-sc/ScTool.h"

#include <cstdint>
#include <optional>

#include "platform/registry/MultiString.h"
#include "platform/runtime/AsciiText.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/NumberParse.h"
#include "platform/runtime/PlatformRoot.h"
#include "platform/scm/ScmClient.h"
#include "platform/scm/ScmProtocol.h"
#include "platform/scm/ServiceHandle.h"
#include "tools/vexnor-sc/ScFormat.h"

namespace ScTool {

namespace {

// Writes the value only on success. The limit passed to the parser is the largest DWORD, so the
// cast loses nothing.
bool ParseDword(const std::string& text, DWORD& value) {
  const std::optional<std::uint64_t> number = Platform::ParseDecimal(text, 0xFFFFFFFFu);
  if (!number) return false;
  value = static_cast<DWORD>(*number);
  return true;
}

// sc.exe's options are words ending in an equal sign ("state=").
bool IsOptionName(const std::string& arg) { return arg.size() > 1 && arg.back() == '='; }

// Whether an option given empty counts as not given (create) or as a value (config clears with it).
enum class TEmptyText { NotGiven, Value };

// The text an option gave, or null when it was not given.
const char* TextOrNull(const std::optional<std::string>& text, TEmptyText empty) {
  // The pointer leads into the option's own string, so the parsed options must outlive the call
  // that receives it. For an empty group=, NotGiven yields null and Value yields "".
  if (!text || (empty == TEmptyText::NotGiven && text->empty())) return nullptr;
  return text->c_str();
}

}  // namespace

const char* TScTool::Usage() {
  return "DESCRIPTION:\n"
         "        vexnor-sc talks to the service control manager and the service database.\n"
         "USAGE:\n"
         "        vexnor-sc <command> [service name] <option1> <option2>...\n"
         "\n"
         "        create NAME binPath= PATH [start= auto|demand|disabled] [DisplayName= TEXT]\n"
         "               [obj= ACCOUNT] [type= own|share] [error= normal|severe|critical|ignore]\n"
         "               [group= GROUP] [depend= A/B] [tag= N] [password= TEXT]\n"
         "        config NAME OPTION VALUE...   changes create's options (tag= aside);\n"
         "                            what is not given stays as it is\n"
         "        delete NAME\n"
         "        query NAME          queryex NAME          qc NAME\n"
         "        query [state= active|inactive|all]   the services that run (active),\n"
         "                            that are stopped (inactive), or all of them\n"
         "        start NAME [ARGS...]\n"
         "        stop | pause | continue | interrogate NAME\n"
         "        control NAME CODE   (CODE 128-255)\n"
         "        history NAME [--time]  every status report since the manager started;\n"
         "                            --time ends each line with the report's time\n"
         "        wait NAME STATE [SECONDS]  waits (30 s, at most 60) until the service\n"
         "                            is in STATE (RUNNING, STOPPED, PAUSED...)\n"
         "NOTE: an option's name includes its equal sign; its value follows after a blank.\n";
}

int TScTool::Run(const std::vector<std::string>& args) { return Execute(args) ? 0 : 1; }

// The order of the tests matters: help and the service listing do without a name, so they come
// before the check for one. The command word is matched in any case, while the service name is
// passed on as typed.
bool TScTool::Execute(const std::vector<std::string>& args) {
  if (args.empty()) return BadSyntax("");
  const std::string verb = Platform::LowerAscii(args[0]);
  if (verb == "--help" || verb == "-h" || verb == "help" || verb == "/?") {
    FOut << Usage();
    return true;
  }
  // query without a name, or with options only, lists services.
  if (verb == "query" && (args.size() == 1 || IsOptionName(args[1])))
    return QueryList(std::vector<std::string>(args.begin() + 1, args.end()));
  if (args.size() < 2) return BadSyntax("a service name is missing");
  const std::string& name = args[1];
  const std::vector<std::string> rest(args.begin() + 2, args.end());
  // These commands, with history, wait and control below, take more than a name, so they are
  // handled before the test that refuses further arguments.
  if (verb == "create") return Create(name, rest);
  if (verb == "config") return Config(name, rest);
  if (verb == "start") return Start(name, rest);
  if (verb == "history") {
    // --time may stand before or after the name.
    std::vector<std::string> names;
    bool withTimes = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--time") withTimes = true;
      else names.push_back(args[i]);
    }
    // "history --time" has two words and so passes the earlier name check, yet it leaves no name
    // here. The names are therefore counted again.
    if (names.size() != 1) return BadSyntax(names.empty() ? "a service name is missing" : "too many arguments");
    return History(names[0], withTimes ? THistoryTimes::Shown : THistoryTimes::Left);
  }
  if (verb == "wait") {
    DWORD state = 0;
    DWORD seconds = 30;
    if (rest.empty() || rest.size() > 2) return BadSyntax("wait needs a state and at most a number of seconds");
    // Compares the typed word with the printed name of each state in the range, so "running" finds
    // SERVICE_RUNNING. No state has the value 0, which therefore marks a word that matched
    // nothing.
    for (DWORD candidate = SERVICE_STOPPED; candidate <= SERVICE_PAUSED; ++candidate)
      if (Platform::EqualsIgnoringCase(rest[0], ScFormat::StateName(candidate))) state = candidate;
    if (state == 0) return BadSyntax("unknown state '" + rest[0] + "'");
    // The number is parsed before it is compared with the limit, and 0 is accepted. Without a
    // second word the default of 30 seconds stands.
    if (rest.size() == 2 && (!ParseDword(rest[1], seconds) || std::chrono::seconds(seconds) > Scm::MaxStatusWait))
      return BadSyntax("wait takes 0 to 60 seconds");
    return Wait(name, state, std::chrono::seconds(seconds));
  }
  // A numeric code takes the same path as the named commands, so "control NAME 1" asks for the
  // same rights as "stop NAME".
  if (verb == "control") {
    DWORD code = 0;
    if (rest.size() != 1 || !ParseDword(rest[0], code)) return BadSyntax("control needs one numeric code");
    return Control(name, code);
  }
  // The commands below take a name and nothing else. An unknown command with extra words is also
  // stopped here, before its name is looked at.
  if (!rest.empty()) return BadSyntax("too many arguments");
  if (verb == "delete") return Delete(name);
  if (verb == "query") return Query(name, TQueryDetail::Status);
  if (verb == "queryex") return Query(name, TQueryDetail::WithProcess);
  if (verb == "qc") return QueryConfig(name);
  if (verb == "stop") return Control(name, SERVICE_CONTROL_STOP);
  if (verb == "pause") return Control(name, SERVICE_CONTROL_PAUSE);
  if (verb == "continue") return Control(name, SERVICE_CONTROL_CONTINUE);
  if (verb == "interrogate") return Control(name, SERVICE_CONTROL_INTERROGATE);
  return BadSyntax("unknown command '" + args[0] + "'");
}

// Messages may quote what the user typed, so they are put into display form here and callers pass
// them raw. An empty message prints the usage alone. The constant false lets callers return the
// call directly.
bool TScTool::BadSyntax(const std::string& message) {
  if (!message.empty()) FOut << "[SC] " << Shown(message) << "\n\n";
  FOut << Usage();
  return false;
}

// Must follow the failed call with nothing between that could change the last error. In "return
// Failed(...)" the text is made before the local handles are destroyed, so closing them cannot
// replace the code.
bool TScTool::Failed(const std::string& operation) {
  FOut << ScFormat::Failure(operation, GetLastError());
  return false;
}

// Returns a handle the caller must own, or null once the failure has been printed.
SC_HANDLE TScTool::OpenManager(DWORD access) {
  // The root, the service database and the socket are checked first, so that
  // a refusal names the path and the fault, not just a code.
  try {
    // The store and the socket are examined only if the root check returns true; otherwise the
    // open call below decides. Only EOSError is caught, so other exceptions leave this method.
    if (Platform::CheckRoot(Platform::TRootUse::ExistingOnly)) {
      Platform::CheckRootStore(Platform::RootPath() / "registry.db");
      Platform::CheckRootSocket(Scm::SocketPath());
    }
  } catch (const EOSError& refusal) {
    // Keeps the last error in step with the printed code, as it would be after a failed open call.
    SetLastError(refusal.ErrorCode);
    FOut << ScFormat::Failure("OpenSCManager", refusal.ErrorCode, Shown(refusal.Message()));
    return nullptr;
  }
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, access);
  if (manager == nullptr) Failed("OpenSCManager");
  return manager;
}

// Only the NoManager result stops a command. With other probe results the command goes on, and its
// own call reports what is wrong. The operation is used just for the message. Create, Config,
// Delete and QueryConfig do not ask this.
bool TScTool::ManagerRunning(const std::string& operation) {
  if (Scm::ProbeManager() != Scm::TCallResult::NoManager) return true;
  FOut << ScFormat::NoManager(operation, Shown(Platform::RootPath().string()));
  return false;
}

// Like OpenManager, gives null after printing the failure, so callers just return false. The
// access must cover each later call made on the handle.
SC_HANDLE TScTool::OpenService(SC_HANDLE manager, const std::string& name, DWORD access) {
  SC_HANDLE service = OpenServiceA(manager, name.c_str(), access);
  if (service == nullptr) Failed("OpenService");
  return service;
}

// Reads name and value pairs for both create and config. Only the fields of options that were
// given are set, which lets the callers tell "not given" from "given empty". A repeated option
// keeps its last value. After a false return the result may be partly filled and must not be used.
bool TScTool::ParseServiceOptions(const std::vector<std::string>& options, TServiceOptions& parsed) {
  for (std::size_t i = 0; i < options.size(); i += 2) {
    const std::string option = Platform::LowerAscii(options[i]);
    // Guards the read of the next element. It comes before the option is recognised, so a lone
    // last word is reported as lacking a value even if it is unknown.
    if (i + 1 >= options.size()) return BadSyntax("option '" + options[i] + "' has no value");
    const std::string& value = options[i + 1];
    // Used for the keyword options only; paths, names, accounts and passwords keep their case.
    const std::string lowerValue = Platform::LowerAscii(value);
    if (option == "binpath=") {
      parsed.BinPath = value;
    } else if (option == "displayname=") {
      parsed.DisplayName = value;
    } else if (option == "obj=") {
      parsed.Account = value;
    } else if (option == "password=") {
      parsed.Password = value;
    } else if (option == "group=") {
      parsed.Group = value;
    } else if (option == "depend=") {
      // Slashes separate the services; the calls take a double-NUL list.
      std::vector<std::string> services;
      std::size_t from = 0;
      // Empty pieces are dropped: "A//B/" gives A and B. The last piece has no slash after it, so
      // its end is the end of the text, and the step beyond that ends the loop.
      while (from <= value.size() && !value.empty()) {
        std::size_t to = value.find('/', from);
        if (to == std::string::npos) to = value.size();
        if (to > from) services.push_back(value.substr(from, to - from));
        from = to + 1;
      }
      // An empty depend= still sets the field, to an empty list. Config passes that list on,
      // whereas a missing option becomes null there.
      parsed.Dependencies = Registry::JoinMultiString(services);
    } else if (option == "tag=") {
      DWORD tag = 0;
      if (!ParseDword(value, tag)) return BadSyntax("tag= needs a number");
      parsed.Tag = tag;
    } else if (option == "start=") {
      if (lowerValue == "boot") parsed.Start = SERVICE_BOOT_START;
      else if (lowerValue == "system") parsed.Start = SERVICE_SYSTEM_START;
      else if (lowerValue == "auto") parsed.Start = SERVICE_AUTO_START;
      else if (lowerValue == "demand") parsed.Start = SERVICE_DEMAND_START;
      else if (lowerValue == "disabled") parsed.Start = SERVICE_DISABLED;
      else return BadSyntax("start= must be auto, demand or disabled");
    } else if (option == "type=") {
      if (lowerValue == "own") parsed.Type = SERVICE_WIN32_OWN_PROCESS;
      else if (lowerValue == "share") parsed.Type = SERVICE_WIN32_SHARE_PROCESS;
      else return BadSyntax("type= must be own or share");
    } else if (option == "error=") {
      if (lowerValue == "ignore") parsed.ErrorControl = SERVICE_ERROR_IGNORE;
      else if (lowerValue == "normal") parsed.ErrorControl = SERVICE_ERROR_NORMAL;
      else if (lowerValue == "severe") parsed.ErrorControl = SERVICE_ERROR_SEVERE;
      else if (lowerValue == "critical") parsed.ErrorControl = SERVICE_ERROR_CRITICAL;
      else return BadSyntax("error= must be normal, severe, critical or ignore");
    } else {
      return BadSyntax("unknown option '" + options[i] + "'");
    }
  }
  return true;
}

// Options are checked before the manager is opened, so a syntax error never reaches the service
// database. Options left out fall back to an own process, demand start and normal error control.
bool TScTool::Create(const std::string& name, const std::vector<std::string>& options) {
  TServiceOptions parsed;
  if (!ParseServiceOptions(options, parsed)) return false;
  if (!parsed.BinPath) return BadSyntax("create needs binPath=");
  // The create call takes the tag by address, so it needs a variable. Both 0 and a missing tag=
  // lead to a null pointer.
  DWORD tag = parsed.Tag.value_or(0);
  // One service of one letter already takes 3 bytes with its two NULs, so a size above 1 tells a
  // real list from a bare terminator. An empty depend= thus counts as not given.
  const bool hasDependencies = parsed.Dependencies && parsed.Dependencies->size() > 1;
  Scm::TServiceHandle manager(OpenManager(SC_MANAGER_CREATE_SERVICE));
  if (!manager) return false;
  Scm::TServiceHandle service(CreateServiceA(
      manager.get(), name.c_str(), TextOrNull(parsed.DisplayName, TEmptyText::NotGiven), SERVICE_ALL_ACCESS,
      parsed.Type.value_or(SERVICE_WIN32_OWN_PROCESS), parsed.Start.value_or(SERVICE_DEMAND_START),
      parsed.ErrorControl.value_or(SERVICE_ERROR_NORMAL), parsed.BinPath->c_str(),
      TextOrNull(parsed.Group, TEmptyText::NotGiven), tag > 0 ? &tag : nullptr,
      hasDependencies ? parsed.Dependencies->data() : nullptr, TextOrNull(parsed.Account, TEmptyText::NotGiven),
      TextOrNull(parsed.Password, TEmptyText::NotGiven)));
  if (!service) return Failed("CreateService");
  FOut << ScFormat::Success("CreateService");
  return true;
}

// Changes only what was named. For "start= auto" the call gets SERVICE_AUTO_START,
// SERVICE_NO_CHANGE for the other numbers and null for the texts.
bool TScTool::Config(const std::string& name, const std::vector<std::string>& options) {
  TServiceOptions parsed;
  if (!ParseServiceOptions(options, parsed)) return false;
  if (options.empty()) return BadSyntax("config needs an option to change");
  // The parser is shared with create and accepts tag=, so it has to be refused here.
  if (parsed.Tag) return BadSyntax("config cannot change tag=");
  Scm::TServiceHandle manager(OpenManager(SC_MANAGER_CONNECT));
  if (!manager) return false;
  Scm::TServiceHandle service(OpenService(manager.get(), name, SERVICE_CHANGE_CONFIG));
  if (!service) return false;
  // Empty texts go through as "" and not as null, because null means "leave as it is" and an empty
  // value is meant to clear the field.
  if (!ChangeServiceConfigA(
          service.get(), parsed.Type.value_or(SERVICE_NO_CHANGE), parsed.Start.value_or(SERVICE_NO_CHANGE),
          parsed.ErrorControl.value_or(SERVICE_NO_CHANGE), TextOrNull(parsed.BinPath, TEmptyText::Value),
          TextOrNull(parsed.Group, TEmptyText::Value), nullptr,
          parsed.Dependencies ? parsed.Dependencies->data() : nullptr, TextOrNull(parsed.Account, TEmptyText::Value),
          TextOrNull(parsed.Password, TEmptyText::Value), TextOrNull(parsed.DisplayName, TEmptyText::Value)))
    return Failed("ChangeServiceConfig");
  FOut << ScFormat::Success("ChangeServiceConfig");
  return true;
}

// Asks for the delete right alone on the service, since no status is read or printed here.
bool TScTool::Delete(const std::string& name) {
  Scm::TServiceHandle manager(OpenManager(SC_MANAGER_CONNECT));
  if (!manager) return false;
  Scm::TServiceHandle service(OpenService(manager.get(), name, SC_DELETE));
  if (!service) return false;
  if (!DeleteService(service.get())) return Failed("DeleteService");
  FOut << ScFormat::Success("DeleteService");
  return true;
}

// Both forms share the opening and the probe; the detail selects the call, the operation named in
// a failure and whether the process lines are printed.
bool TScTool::Query(const std::string& name, TQueryDetail detail) {
  const bool withProcess = detail == TQueryDetail::WithProcess;
  Scm::TServiceHandle manager(OpenManager(SC_MANAGER_CONNECT));
  if (!manager) return false;
  Scm::TServiceHandle service(OpenService(manager.get(), name, SERVICE_QUERY_STATUS));
  if (!service) return false;
  if (!ManagerRunning(withProcess ? "QueryServiceStatusEx" : "QueryServiceStatus")) return false;
  if (withProcess) {
    SERVICE_STATUS_PROCESS status;
    DWORD needed = 0;
    if (!QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                              &needed))
      return Failed("QueryServiceStatusEx");
    FOut << ScFormat::StatusWithProcess(Shown(name), status) << "\n";
    return true;
  }
  SERVICE_STATUS status;
  if (!QueryServiceStatus(service.get(), &status)) return Failed("QueryServiceStatus");
  FOut << ScFormat::Status(Shown(name), status) << "\n";
  return true;
}

// Lists running services unless state= says otherwise; of several state= options the last one
// counts.
bool TScTool::QueryList(const std::vector<std::string>& options) {
  DWORD state = SERVICE_ACTIVE;
  for (std::size_t i = 0; i < options.size(); i += 2) {
    if (i + 1 >= options.size()) return BadSyntax("option '" + options[i] + "' has no value");
    const std::string value = Platform::LowerAscii(options[i + 1]);
    if (Platform::LowerAscii(options[i]) != "state=") return BadSyntax("unknown option '" + options[i] + "'");
    if (value == "active") state = SERVICE_ACTIVE;
    else if (value == "inactive") state = SERVICE_INACTIVE;
    else if (value == "all") state = SERVICE_STATE_ALL;
    else return BadSyntax("state= must be active, inactive or all");
  }
  Scm::TServiceHandle manager(OpenManager(SC_MANAGER_ENUMERATE_SERVICE));
  if (!manager || !ManagerRunning("EnumServicesStatus")) return false;
  // The buffer grows until the whole listing fits (services may come between two calls).
  std::vector<std::uint64_t> buffer(512);
  for (;;) {
    // The resume position starts at 0 in each round, so a retry fetches the whole list again.
    // Nothing is printed before a call succeeds, so no service appears twice.
    DWORD needed = 0, returned = 0, resume = 0;
    const DWORD size = static_cast<DWORD>(buffer.size() * sizeof(std::uint64_t));
    auto* services = reinterpret_cast<ENUM_SERVICE_STATUSA*>(buffer.data());
    if (EnumServicesStatusA(manager.get(), SERVICE_WIN32, state, services, size, &needed, &returned, &resume)) {
      // The record's names point into the buffer, so they are printed while it is still in place.
      for (DWORD i = 0; i < returned; ++i)
        FOut << ScFormat::ListedStatus(Shown(services[i].lpServiceName), Shown(services[i].lpDisplayName),
                                       services[i].ServiceStatus)
             << "\n";
      return true;
    }
    // Only a buffer that is too small leads to another round; other errors end the command.
    if (GetLastError() != ERROR_MORE_DATA) return Failed("EnumServicesStatus");
    // Rounds the missing bytes up to whole 8-byte units and adds 64 spare ones. For 100 bytes that
    // is 13 + 64 = 77 units more. The spare units make the buffer grow even if the call reports 0.
    buffer.resize(buffer.size() + (needed + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t) + 64);
  }
}

// Asks for the size first and then for the data.
bool TScTool::QueryConfig(const std::string& name) {
  Scm::TServiceHandle manager(OpenManager(SC_MANAGER_CONNECT));
  if (!manager) return false;
  Scm::TServiceHandle service(OpenService(manager.get(), name, SERVICE_QUERY_CONFIG));
  if (!service) return false;
  DWORD needed = 0;
  // This call is expected to fail, as it has no buffer; only the size it reports matters. If that
  // stays 0, the fault is a real one, and the last error still belongs to this call.
  QueryServiceConfigA(service.get(), nullptr, 0, &needed);
  if (needed == 0) return Failed("QueryServiceConfig");
  // Kept aligned for the record at its start.
  std::vector<std::uint64_t> buffer((needed + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data());
  // Passes the rounded size, so 100 needed bytes become a buffer of 104.
  if (!QueryServiceConfigA(service.get(), config, static_cast<DWORD>(buffer.size() * sizeof(std::uint64_t)), &needed))
    return Failed("QueryServiceConfig");
  // The name goes in raw, unlike in the status commands, because this formatter applies the
  // display form itself. Converting it here as well would do so twice.
  FOut << ScFormat::Config(name, *config, FForm);
  return true;
}

// Starts the service and then reads its status with a second call, because the start call returns
// none. If only that second call fails, the command reports failure although the start was
// accepted.
bool TScTool::Start(const std::string& name, const std::vector<std::string>& args) {
  Scm::TServiceHandle manager(OpenManager(SC_MANAGER_CONNECT));
  if (!manager) return false;
  // The query right is needed for the status call after the start.
  Scm::TServiceHandle service(OpenService(manager.get(), name, SERVICE_START | SERVICE_QUERY_STATUS));
  if (!service || !ManagerRunning("StartService")) return false;
  std::vector<const char*> argv;
  // The pointers lead into the caller's strings, which outlive the call. With no arguments a null
  // pointer is passed with the count 0.
  for (const auto& arg : args) argv.push_back(arg.c_str());
  if (!StartServiceA(service.get(), static_cast<DWORD>(argv.size()), argv.empty() ? nullptr : argv.data()))
    return Failed("StartService");
  SERVICE_STATUS_PROCESS status;
  DWORD needed = 0;
  if (!QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                            &needed))
    return Failed("QueryServiceStatusEx");
  FOut << ScFormat::StatusWithProcess(Shown(name), status) << "\n";
  return true;
}

// Each kind of control needs its own right. Codes not named below are treated as user-defined, and
// the query right is added because a status is printed afterwards.
bool TScTool::Control(const std::string& name, DWORD code) {
  DWORD access = SERVICE_USER_DEFINED_CONTROL;
  if (code == SERVICE_CONTROL_STOP) access = SERVICE_STOP;
  if (code == SERVICE_CONTROL_PAUSE || code == SERVICE_CONTROL_CONTINUE) access = SERVICE_PAUSE_CONTINUE;
  if (code == SERVICE_CONTROL_INTERROGATE) access = SERVICE_INTERROGATE;
  Scm::TServiceHandle manager(OpenManager(SC_MANAGER_CONNECT));
  if (!manager) return false;
  Scm::TServiceHandle service(OpenService(manager.get(), name, access | SERVICE_QUERY_STATUS));
  if (!service || !ManagerRunning("ControlService")) return false;
  SERVICE_STATUS status;
  if (!ControlService(service.get(), code, &status)) return Failed("ControlService");
  FOut << ScFormat::Status(Shown(name), status) << "\n";
  return true;
}

// The wait itself goes by name. The service is opened first so that a missing service or a refused
// access is reported as an OpenService failure and not as a timeout.
bool TScTool::Wait(const std::string& name, DWORD state, std::chrono::seconds wait) {
  Scm::TServiceHandle manager(OpenManager(SC_MANAGER_CONNECT));
  if (!manager) return false;
  Scm::TServiceHandle service(OpenService(manager.get(), name, SERVICE_QUERY_STATUS));
  if (!service || !ManagerRunning("WaitServiceState")) return false;
  Scm::TReply reply;
  // Starts as a timeout, so each outcome not singled out in the switch counts as the state not
  // being reached.
  DWORD error = ERROR_SERVICE_REQUEST_TIMEOUT;
  switch (Scm::AwaitStatus(name, {0, state}, wait, reply)) {
    // Ok says only that an answer came; the answer may carry an error of its own.
    case Scm::TCallResult::Ok: error = reply.Error; break;
    case Scm::TCallResult::AccessDenied: error = ERROR_ACCESS_DENIED; break;
    default: break;  // gone, or no answer: not reached in time
  }
  if (error != ERROR_SUCCESS) {
    // The error came in a reply or was chosen above, so it is stored where Failed looks for it.
    SetLastError(error);
    return Failed("WaitServiceState");
  }
  FOut << ScFormat::Status(Shown(name), reply.Status) << "\n";
  return true;
}

// The times argument changes only the layout of the lines. A service without reports prints
// nothing, and the command still succeeds.
bool TScTool::History(const std::string& name, THistoryTimes times) {
  Scm::TServiceHandle manager(OpenManager(SC_MANAGER_CONNECT));
  if (!manager) return false;
  Scm::TServiceHandle service(OpenService(manager.get(), name, SERVICE_QUERY_STATUS));
  if (!service || !ManagerRunning("QueryServiceStatusHistory")) return false;
  std::vector<SERVICE_STATUS_REPORT> history;
  if (!QueryServiceStatusHistory(service.get(), history)) return Failed("QueryServiceStatusHistory");
  FOut << (times == THistoryTimes::Shown ? ScFormat::HistoryWithTimes(history) : ScFormat::History(history));
  return true;
}

}  // namespace ScTool
