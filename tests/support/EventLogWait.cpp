#include "tests/support/EventLogWait.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

namespace TestSupport {

namespace {

class TWatch {
public:
  explicit TWatch(const std::filesystem::path& root) : FFd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    if (FFd < 0 || ::inotify_add_watch(FFd, root.c_str(), IN_MODIFY | IN_ONLYDIR) < 0) {
      const std::string error = std::strerror(errno);
      if (FFd >= 0) ::close(FFd);
      throw std::runtime_error("cannot watch " + root.string() + ": " + error);
    }
  }
  ~TWatch() { ::close(FFd); }
  TWatch(const TWatch&) = delete;
  TWatch& operator=(const TWatch&) = delete;

  int Fd() const { return FFd; }

  // Reads what has come; true when the event store was written to. Every
  // entry goes to the write-ahead log; a reader's checkpoint at its close
  // writes the store itself, which costs one more look at the most.
  bool StoreWritten() {
    bool written = false;
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      const ssize_t got = ::read(FFd, buffer, sizeof buffer);
      if (got <= 0) return written;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        const std::string_view name = event->len > 0 ? event->name : "";
        if ((event->mask & IN_Q_OVERFLOW) || name == "eventlog.db-wal" || name == "eventlog.db") written = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

private:
  int FFd;
};

}  // namespace

bool WaitForEventLog(const std::filesystem::path& root, const std::function<bool()>& condition,
                     std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  TWatch watch(root);  // before the first look, so that no write between them goes unseen
  for (;;) {
    if (condition()) return true;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return condition();
      struct pollfd fd {
        watch.Fd(), POLLIN, 0
      };
      const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno != EINTR) throw std::runtime_error(std::string("cannot wait: ") + std::strerror(errno));
      if (ready > 0 && watch.StoreWritten()) break;
    }
  }
}

}  // namespace TestSupport
