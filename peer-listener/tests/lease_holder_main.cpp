// A process that holds an endpoint lease for the lease tests: takes the
// lease of the endpoint given as the first argument in the folder given as
// the second, writes "held" (or the failure's code) and a line feed, and
// keeps the lease until its standard input closes or it is killed.
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "peer-listener/kiv_endpoint_lease.h"
#include "support/error.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  try {
    varn::peer_listener::KivIrohEndpointLease lease(argv[1], argv[2]);
    std::cout << "held" << std::endl;
    char byte;
    while (::read(0, &byte, 1) > 0) {
    }
  } catch (const varn::support::Error& e) {
    std::cout << e.code() << std::endl;
  }
  return 0;
}
