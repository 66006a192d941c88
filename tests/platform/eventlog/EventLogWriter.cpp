// A writer for the store tests: `eventlog_test_writer TAG THREADS COUNT`
// starts THREADS threads that each write COUNT information entries under the
// source "Writer", the texts "TAG THREAD N" with N counting up from 0, each
// through its own RegisterEventSourceA/ReportEventA/DeregisterEventSource as
// a service's Log_Event does. Exits 0 when every call succeeded, 1 otherwise.
// With a fifth argument `ack`, each entry's text is printed on standard
// output once ReportEventA has returned success for it.

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/eventlog/EventLog.h"

int main(int argc, char** argv) {
  if (argc != 4 && !(argc == 5 && std::string(argv[4]) == "ack")) {
    std::fprintf(stderr, "usage: eventlog_test_writer TAG THREADS COUNT [ack]\n");
    return 2;
  }
  std::string tag = argv[1];
  int threads = std::stoi(argv[2]);
  int count = std::stoi(argv[3]);
  const bool ack = argc == 5;
  std::atomic<int> failures{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < count; ++i) {
        std::string text = tag + " " + std::to_string(t) + " " + std::to_string(i);
        const char* strings[] = {text.c_str()};
        HANDLE source = RegisterEventSourceA(nullptr, "Writer");
        if (ReportEventA(source, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr) == 0) {
          failures.fetch_add(1);
        } else if (ack) {
          std::printf("%s\n", text.c_str());
          std::fflush(stdout);
        }
        DeregisterEventSource(source);
      }
    });
  }
  for (auto& worker : workers) worker.join();
  if (failures.load() > 0) {
    std::fprintf(stderr, "eventlog_test_writer: %d entries failed\n", failures.load());
    return 1;
  }
  return 0;
}
