// Asio's TLS functions (contexts, the engine over OpenSSL, host name
// checks), compiled once for every user of a TLS stream (see
// support/asio_library.cpp).
// The fuzz build keeps Asio header-only (cmake/varn.cmake): nothing to compile.
#ifdef BOOST_ASIO_SEPARATE_COMPILATION
#include <boost/asio/ssl/impl/src.hpp>
#endif
