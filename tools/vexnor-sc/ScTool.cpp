#include "tools/vexnor-sc/ScTool.h"

#include <cstdlib>
#include <memory>

#include "platform/runtime/Exception.h"
#include "platform/runtime/PlatformRoot.h"
#include "platform/scm/ScmProtocol.h"
#include "tools/vexnor-sc/ScFormat.h"

namespace {

constexpr int kInvalidCommandLine = 1639;

// Closes a service control handle on every path.
struct THandleCloser {
  void operator()(TScHandle* handle) const { CloseServiceHandle(handle); }
};
using THandle = std::unique_ptr<TScHandle, THandleCloser>;

bool ParseDword(const std::string& text, DWORD& value) {
  if (text.empty() || text.size() > 10) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  unsigned long long number = std::strtoull(text.c_str(), nullptr, 10);
  if (number > 0xFFFFFFFFull) return false;
  value = static_cast<DWORD>(number);
  return true;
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
         "        delete NAME\n"
         "        query NAME          queryex NAME          qc NAME\n"
         "        start NAME [ARGS...]\n"
         "        stop | pause | continue | interrogate NAME\n"
         "        control NAME CODE   (CODE 128-255)\n"
         "        history NAME        every status report since the manager started\n"
         "NOTE: an option's name includes its equal sign; its value follows after a blank.\n";
}

int TScTool::Run(const std::vector<std::string>& args) {
  if (args.empty()) return BadSyntax("");
  const std::string verb = Scm::LowerName(args[0]);
  if (verb == "--help" || verb == "-h" || verb == "help" || verb == "/?") {
    FOut << Usage();
    return 0;
  }
  if (args.size() < 2) return BadSyntax("a service name is missing");
  const std::string& name = args[1];
  const std::vector<std::string> rest(args.begin() + 2, args.end());
  if (verb == "create") return Create(name, rest);
  if (verb == "start") return Start(name, rest);
  if (verb == "control") {
    DWORD code = 0;
    if (rest.size() != 1 || !ParseDword(rest[0], code)) return BadSyntax("control needs one numeric code");
    return Control(name, code);
  }
  if (!rest.empty()) return BadSyntax("too many arguments");
  if (verb == "delete") return Delete(name);
  if (verb == "query") return Query(name, false);
  if (verb == "queryex") return Query(name, true);
  if (verb == "qc") return QueryConfig(name);
  if (verb == "history") return History(name);
  if (verb == "stop") return Control(name, SERVICE_CONTROL_STOP);
  if (verb == "pause") return Control(name, SERVICE_CONTROL_PAUSE);
  if (verb == "continue") return Control(name, SERVICE_CONTROL_CONTINUE);
  if (verb == "interrogate") return Control(name, SERVICE_CONTROL_INTERROGATE);
  return BadSyntax("unknown command '" + args[0] + "'");
}

int TScTool::BadSyntax(const std::string& message) {
  if (!message.empty()) FOut << "[SC] " << message << "\n\n";
  FOut << Usage();
  return kInvalidCommandLine;
}

int TScTool::Failed(const std::string& operation) {
  DWORD error = GetLastError();
  FOut << ScFormat::Failure(operation, error);
  return static_cast<int>(error);
}

SC_HANDLE TScTool::OpenManager(DWORD access) {
  // The root, the service database and the socket are checked first, so that
  // a refusal names the path and the fault, not just a code.
  try {
    if (Platform::CheckRoot(Platform::TRootUse::ExistingOnly)) {
      Platform::CheckRootStore(Platform::RootPath() / "registry.db");
      Platform::CheckRootSocket(Scm::SocketPath());
    }
  } catch (const EOSError& refusal) {
    SetLastError(refusal.ErrorCode);
    FOut << ScFormat::Failure("OpenSCManager", refusal.ErrorCode, refusal.Message());
    return nullptr;
  }
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, access);
  if (manager == nullptr) Failed("OpenSCManager");
  return manager;
}

SC_HANDLE TScTool::OpenService(SC_HANDLE manager, const std::string& name, DWORD access) {
  SC_HANDLE service = OpenServiceA(manager, name.c_str(), access);
  if (service == nullptr) Failed("OpenService");
  return service;
}

int TScTool::Create(const std::string& name, const std::vector<std::string>& options) {
  DWORD type = SERVICE_WIN32_OWN_PROCESS;
  DWORD start = SERVICE_DEMAND_START;
  DWORD errorControl = SERVICE_ERROR_NORMAL;
  DWORD tag = 0;
  std::string binPath, displayName, account, group, password, depend;
  bool haveBinPath = false;
  for (std::size_t i = 0; i < options.size(); i += 2) {
    const std::string option = Scm::LowerName(options[i]);
    if (i + 1 >= options.size()) return BadSyntax("option '" + options[i] + "' has no value");
    const std::string& value = options[i + 1];
    const std::string lowerValue = Scm::LowerName(value);
    if (option == "binpath=") {
      binPath = value;
      haveBinPath = true;
    } else if (option == "displayname=") {
      displayName = value;
    } else if (option == "obj=") {
      account = value;
    } else if (option == "password=") {
      password = value;
    } else if (option == "group=") {
      group = value;
    } else if (option == "depend=") {
      depend = value;
    } else if (option == "tag=") {
      if (!ParseDword(value, tag)) return BadSyntax("tag= needs a number");
    } else if (option == "start=") {
      if (lowerValue == "boot") start = SERVICE_BOOT_START;
      else if (lowerValue == "system") start = SERVICE_SYSTEM_START;
      else if (lowerValue == "auto") start = SERVICE_AUTO_START;
      else if (lowerValue == "demand") start = SERVICE_DEMAND_START;
      else if (lowerValue == "disabled") start = SERVICE_DISABLED;
      else return BadSyntax("start= must be auto, demand or disabled");
    } else if (option == "type=") {
      if (lowerValue == "own") type = SERVICE_WIN32_OWN_PROCESS;
      else if (lowerValue == "share") type = SERVICE_WIN32_SHARE_PROCESS;
      else return BadSyntax("type= must be own or share");
    } else if (option == "error=") {
      if (lowerValue == "ignore") errorControl = SERVICE_ERROR_IGNORE;
      else if (lowerValue == "normal") errorControl = SERVICE_ERROR_NORMAL;
      else if (lowerValue == "severe") errorControl = SERVICE_ERROR_SEVERE;
      else if (lowerValue == "critical") errorControl = SERVICE_ERROR_CRITICAL;
      else return BadSyntax("error= must be normal, severe, critical or ignore");
    } else {
      return BadSyntax("unknown option '" + options[i] + "'");
    }
  }
  if (!haveBinPath) return BadSyntax("create needs binPath=");
  // depend= separates the services with slashes; the call takes a double-NUL list.
  std::string dependencies;
  std::size_t from = 0;
  while (from <= depend.size() && !depend.empty()) {
    std::size_t to = depend.find('/', from);
    if (to == std::string::npos) to = depend.size();
    if (to > from) dependencies += depend.substr(from, to - from) + '\0';
    from = to + 1;
  }
  dependencies += '\0';

  THandle manager(OpenManager(SC_MANAGER_CREATE_SERVICE));
  if (!manager) return static_cast<int>(GetLastError());
  THandle service(CreateServiceA(manager.get(), name.c_str(), displayName.empty() ? nullptr : displayName.c_str(),
                                 SERVICE_ALL_ACCESS, type, start, errorControl, binPath.c_str(),
                                 group.empty() ? nullptr : group.c_str(), tag > 0 ? &tag : nullptr,
                                 depend.empty() ? nullptr : dependencies.c_str(),
                                 account.empty() ? nullptr : account.c_str(),
                                 password.empty() ? nullptr : password.c_str()));
  if (!service) return Failed("CreateService");
  FOut << ScFormat::Success("CreateService");
  return 0;
}

int TScTool::Delete(const std::string& name) {
  THandle manager(OpenManager(SC_MANAGER_CONNECT));
  if (!manager) return static_cast<int>(GetLastError());
  THandle service(OpenService(manager.get(), name, SC_DELETE));
  if (!service) return static_cast<int>(GetLastError());
  if (!DeleteService(service.get())) return Failed("DeleteService");
  FOut << ScFormat::Success("DeleteService");
  return 0;
}

int TScTool::Query(const std::string& name, bool withProcess) {
  THandle manager(OpenManager(SC_MANAGER_CONNECT));
  if (!manager) return static_cast<int>(GetLastError());
  THandle service(OpenService(manager.get(), name, SERVICE_QUERY_STATUS));
  if (!service) return static_cast<int>(GetLastError());
  if (withProcess) {
    SERVICE_STATUS_PROCESS status;
    DWORD needed = 0;
    if (!QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                              sizeof status, &needed))
      return Failed("QueryServiceStatusEx");
    FOut << ScFormat::StatusWithProcess(name, status) << "\n";
    return 0;
  }
  SERVICE_STATUS status;
  if (!QueryServiceStatus(service.get(), &status)) return Failed("QueryServiceStatus");
  FOut << ScFormat::Status(name, status) << "\n";
  return 0;
}

int TScTool::QueryConfig(const std::string& name) {
  THandle manager(OpenManager(SC_MANAGER_CONNECT));
  if (!manager) return static_cast<int>(GetLastError());
  THandle service(OpenService(manager.get(), name, SERVICE_QUERY_CONFIG));
  if (!service) return static_cast<int>(GetLastError());
  DWORD needed = 0;
  QueryServiceConfigA(service.get(), nullptr, 0, &needed);
  if (needed == 0) return Failed("QueryServiceConfig");
  // Kept aligned for the record at its start.
  std::vector<std::uint64_t> buffer((needed + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data());
  if (!QueryServiceConfigA(service.get(), config, static_cast<DWORD>(buffer.size() * sizeof(std::uint64_t)), &needed))
    return Failed("QueryServiceConfig");
  FOut << ScFormat::Config(name, *config);
  return 0;
}

int TScTool::Start(const std::string& name, const std::vector<std::string>& args) {
  THandle manager(OpenManager(SC_MANAGER_CONNECT));
  if (!manager) return static_cast<int>(GetLastError());
  THandle service(OpenService(manager.get(), name, SERVICE_START | SERVICE_QUERY_STATUS));
  if (!service) return static_cast<int>(GetLastError());
  std::vector<const char*> argv;
  for (const auto& arg : args) argv.push_back(arg.c_str());
  if (!StartServiceA(service.get(), static_cast<DWORD>(argv.size()), argv.empty() ? nullptr : argv.data()))
    return Failed("StartService");
  SERVICE_STATUS_PROCESS status;
  DWORD needed = 0;
  if (!QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                            &needed))
    return Failed("QueryServiceStatusEx");
  FOut << ScFormat::StatusWithProcess(name, status) << "\n";
  return 0;
}

int TScTool::Control(const std::string& name, DWORD code) {
  DWORD access = SERVICE_USER_DEFINED_CONTROL;
  if (code == SERVICE_CONTROL_STOP) access = SERVICE_STOP;
  if (code == SERVICE_CONTROL_PAUSE || code == SERVICE_CONTROL_CONTINUE) access = SERVICE_PAUSE_CONTINUE;
  if (code == SERVICE_CONTROL_INTERROGATE) access = SERVICE_INTERROGATE;
  THandle manager(OpenManager(SC_MANAGER_CONNECT));
  if (!manager) return static_cast<int>(GetLastError());
  THandle service(OpenService(manager.get(), name, access | SERVICE_QUERY_STATUS));
  if (!service) return static_cast<int>(GetLastError());
  SERVICE_STATUS status;
  if (!ControlService(service.get(), code, &status)) return Failed("ControlService");
  FOut << ScFormat::Status(name, status) << "\n";
  return 0;
}

int TScTool::History(const std::string& name) {
  THandle manager(OpenManager(SC_MANAGER_CONNECT));
  if (!manager) return static_cast<int>(GetLastError());
  THandle service(OpenService(manager.get(), name, SERVICE_QUERY_STATUS));
  if (!service) return static_cast<int>(GetLastError());
  std::vector<SERVICE_STATUS> history;
  if (!QueryServiceStatusHistory(service.get(), history)) return Failed("QueryServiceStatusHistory");
  FOut << ScFormat::History(history);
  return 0;
}
