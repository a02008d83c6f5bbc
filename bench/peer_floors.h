#pragma once
// The floors the peer benchmarks compare themselves with, measured in the same
// run so that a ratio means the same on a fast machine and a loaded one:
//
//   - a UDP echo of the same request size on loopback, on this thread: two
//     datagrams and four system calls, what a request can cost at best;
//   - AES-256-GCM sealing and opening the same bytes on one thread, in pieces
//     of one QUIC datagram: the cryptography every byte of a QUIC stream needs
//     on its way from one end to the other.

#include <openssl/evp.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace peer_floors {

// Mean microseconds of one round trip of `requestBytes` through a UDP echo.
inline double udpEchoMicroseconds(std::size_t requestBytes, int rounds = 20'000) {
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::udp::socket echo(io, {asio::ip::address_v4::loopback(), 0});
  asio::ip::udp::socket sender(io, {asio::ip::address_v4::loopback(), 0});
  std::array<std::uint8_t, 2048> buffer{};
  const std::vector<std::uint8_t> request(requestBytes, 0x42);
  asio::ip::udp::endpoint from;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) {
    sender.send_to(asio::buffer(request), echo.local_endpoint());
    const std::size_t n = echo.receive_from(asio::buffer(buffer), from);
    echo.send_to(asio::buffer(buffer.data(), n), from);
    sender.receive(asio::buffer(buffer));
  }
  const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
  return took.count() / rounds;
}

// Bytes per second that one thread seals with AES-256-GCM and opens again, in
// pieces of `datagramBytes`.
inline double aesGcmSealOpenBytesPerSecond(std::size_t datagramBytes, std::size_t totalBytes = 256 << 20) {
  std::array<std::uint8_t, 32> key{};
  std::array<std::uint8_t, 12> nonce{};
  std::array<std::uint8_t, 16> tag{};
  std::vector<std::uint8_t> plain(datagramBytes, 0x17);
  std::vector<std::uint8_t> sealed(datagramBytes);
  std::vector<std::uint8_t> opened(datagramBytes);
  EVP_CIPHER_CTX* seal = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX* open = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(seal, EVP_aes_256_gcm(), nullptr, key.data(), nullptr);
  EVP_DecryptInit_ex(open, EVP_aes_256_gcm(), nullptr, key.data(), nullptr);
  const std::size_t pieces = totalBytes / datagramBytes;
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < pieces; ++i) {
    // The piece's number as the nonce: a nonce never repeats under the key.
    for (std::size_t b = 0; b < sizeof(std::uint64_t); ++b) nonce[b] = static_cast<std::uint8_t>(i >> (8 * b));
    int length = 0;
    EVP_EncryptInit_ex(seal, nullptr, nullptr, nullptr, nonce.data());
    EVP_EncryptUpdate(seal, sealed.data(), &length, plain.data(), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(seal, sealed.data() + length, &length);
    EVP_CIPHER_CTX_ctrl(seal, EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag.size()), tag.data());
    EVP_DecryptInit_ex(open, nullptr, nullptr, nullptr, nonce.data());
    EVP_DecryptUpdate(open, opened.data(), &length, sealed.data(), static_cast<int>(sealed.size()));
    EVP_CIPHER_CTX_ctrl(open, EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag.size()), tag.data());
    if (EVP_DecryptFinal_ex(open, opened.data() + length, &length) != 1) throw std::runtime_error("AES-GCM open");
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  EVP_CIPHER_CTX_free(seal);
  EVP_CIPHER_CTX_free(open);
  return static_cast<double>(pieces * datagramBytes) / took.count();
}

// The payload of one full QUIC datagram of this transport.
inline constexpr std::size_t kDatagramBytes = 1452;

}  // namespace peer_floors
