// vexnor-demo-site: serves a stand-in maintenance page on 127.0.0.1 for the
// demo. Prints "listening on 127.0.0.1:PORT" once it accepts connections,
// logs each request to standard error and ends cleanly on SIGINT or SIGTERM.

#include "demo/DemoSite.h"

#include <boost/asio/signal_set.hpp>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/NumberParse.h"

namespace {

constexpr const char* Usage = "usage: vexnor-demo-site [--port PORT]   (PORT 0, the default, picks a free port)\n";

// A port number 0..65535, digits only; false for anything else.
bool ParsePort(std::string_view text, std::uint16_t& port) {
  const std::optional<std::uint64_t> value = Platform::ParseDecimal(text, 65535);
  if (!value) return false;
  port = static_cast<std::uint16_t>(*value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint16_t port = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << Usage;
      return 0;
    }
    if (arg == "--port" && i + 1 < argc) {
      if (!ParsePort(argv[++i], port)) {
        std::cerr << "vexnor-demo-site: '" << argv[i] << "' is not a valid port\n" << Usage;
        return 2;
      }
      continue;
    }
    std::cerr << "vexnor-demo-site: unknown argument '" << arg << "'\n" << Usage;
    return 2;
  }

  // A client that goes away must not end the process through a write.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    boost::asio::io_context io;
    boost::asio::signal_set signals(io, SIGINT, SIGTERM);
    Demo::TDemoSite site(io, port, std::cerr);
    signals.async_wait([&](const boost::system::error_code& ec, int signal) {
      if (ec) return;
      std::cerr << "vexnor-demo-site: signal " << signal << ", stopping after " << site.VisitCount() << " visits"
                << std::endl;
      site.Stop();
    });
    site.Start();
    std::cout << "listening on 127.0.0.1:" << site.Port() << std::endl;
    io.run();
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "vexnor-demo-site: " << e.what() << "\n";
    return 1;
  }
}
