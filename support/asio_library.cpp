// Asio's own functions (the scheduler, the reactor, socket operations,
// errors), compiled once for the whole tree: every unit is built with
// BOOST_ASIO_SEPARATE_COMPILATION (cmake/varn.cmake), which leaves them out
// of the units that include Asio. Its TLS functions are compiled in
// websocket-stream/, which links OpenSSL.
// The fuzz build keeps Asio header-only (cmake/varn.cmake): nothing to compile.
#ifdef BOOST_ASIO_SEPARATE_COMPILATION
#include <boost/asio/impl/src.hpp>
#endif
