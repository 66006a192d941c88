// Times one visit pass over the URLs of a file (one a line) and reports the
// rate and the process's resident memory. With the service module built in,
// the pass is the module's own timer handler over a site list written to the
// configuration store of a fresh platform root (VEXNOR_ROOT, set by run.sh);
// otherwise it is the same loop over TIdHTTP, logging each answer as Log_Event
// does. Usage: http_pass_bench --urls FILE [--logging] [--label TEXT]
//        http_pass_bench --free-port   (prints a port free on 127.0.0.1)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "platform/http/IdHTTP.h"

#ifdef VEXNOR_BENCH_MODULE
#include "config/ServiceSettings.h"
#include "platform/registry/Registry.h"
#include "platform/registry/RegistryTransaction.h"
#include "service/MainCron.h"
#else
#include "platform/eventlog/EventLog.h"
#endif

namespace {

// A field of /proc/self/status in kB ("VmRSS", "VmHWM").
long StatusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
  }
  return -1;
}

#ifndef VEXNOR_BENCH_MODULE
void LogEvent(const std::string& text) {
  HANDLE eventLog = RegisterEventSourceA(nullptr, "Vexnor Cron");
  const char* strings[1] = {text.c_str()};
  ReportEventA(eventLog, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
  DeregisterEventSource(eventLog);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--free-port") == 0) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::perror("http_pass_bench: free port");
      return 1;
    }
    std::printf("%d\n", ntohs(address.sin_port));
    ::close(fd);
    return 0;
  }
  std::string urlFile;
  std::string label = "pass";
  bool logging = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--urls") == 0 && i + 1 < argc) urlFile = argv[++i];
    else if (std::strcmp(argv[i], "--label") == 0 && i + 1 < argc) label = argv[++i];
    else if (std::strcmp(argv[i], "--logging") == 0) logging = true;
    else {
      std::cerr << "usage: http_pass_bench --urls FILE [--logging] [--label TEXT]\n";
      return 2;
    }
  }
  std::vector<std::string> urls;
  std::ifstream in(urlFile);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) urls.push_back(line);
  }
  if (urls.empty()) {
    std::cerr << "http_pass_bench: no URLs in '" << urlFile << "'\n";
    return 2;
  }

  try {
#ifdef VEXNOR_BENCH_MODULE
    const char* how = "module TimeIntervalTimer";
    {
      // One transaction for the whole site list: the setup is not what is timed.
      Registry::TRegistryTransaction transaction;
      TRegistry registry;
      registry.SetRootKey(HKEY_LOCAL_MACHINE);
      registry.OpenKey(Config::MainKey, true);
      registry.WriteInteger("Logging", logging ? 1 : 0);
      registry.WriteInteger("Interval", 10);
      registry.CloseKey();
      registry.OpenKey(Config::SitesKey, true);
      for (std::size_t i = 0; i < urls.size(); ++i) registry.WriteString("Site" + std::to_string(i + 1), urls[i]);
      registry.CloseKey();
      transaction.Commit();
    }
    TVexnor_Cron module;
    module.LoadSettings();
    long idleRss = StatusKb("VmRSS");
    auto started = std::chrono::steady_clock::now();
    module.TimeIntervalTimer(nullptr);
    auto elapsed = std::chrono::steady_clock::now() - started;
#else
    const char* how = "TIdHTTP loop";
    TIdHTTP client;
    long idleRss = StatusKb("VmRSS");
    auto started = std::chrono::steady_clock::now();
    for (const std::string& url : urls) {
      std::string body = client.Get(url);
      if (logging) LogEvent(url + body);
    }
    auto elapsed = std::chrono::steady_clock::now() - started;
#endif
    double seconds = std::chrono::duration<double>(elapsed).count();
    std::printf(
        "%s (%s, logging %s): %zu requests in %.3f s = %.0f req/s; VmRSS idle %ld kB, after %ld kB, VmHWM %ld kB\n",
        label.c_str(), how, logging ? "on" : "off", urls.size(), seconds, urls.size() / seconds, idleRss,
        StatusKb("VmRSS"), StatusKb("VmHWM"));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "http_pass_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
