// A TCP relay on loopback that adds a fixed delay in each direction:
//   tw_delay_relay TARGET_PORT ONE_WAY_DELAY_MS
// Prints "RELAY_PORT=<port>" and forwards until killed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "providers/sftp/tests/support/tcp_relay.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s TARGET_PORT ONE_WAY_DELAY_MS\n", argv[0]);
    return 2;
  }
  tw::providers::testing::TcpRelay relay(std::atoi(argv[1]), std::chrono::milliseconds(std::atoi(argv[2])));
  std::printf("RELAY_PORT=%d\n", relay.port());
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
