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

// One thread sealing with AES-256-GCM and opening again, in pieces of
// `datagramBytes`, the key schedules made once. The nonce is the piece's
// whole number, which keeps counting from call to call: a nonce never repeats
// under the key.
class AesGcmFloor {
 public:
  explicit AesGcmFloor(std::size_t datagramBytes)
      : plain_(datagramBytes, 0x17), sealed_(datagramBytes), opened_(datagramBytes) {
    const std::array<std::uint8_t, 32> key{};
    EVP_EncryptInit_ex(seal_, EVP_aes_256_gcm(), nullptr, key.data(), nullptr);
    EVP_DecryptInit_ex(open_, EVP_aes_256_gcm(), nullptr, key.data(), nullptr);
  }
  ~AesGcmFloor() {
    EVP_CIPHER_CTX_free(seal_);
    EVP_CIPHER_CTX_free(open_);
  }
  AesGcmFloor(const AesGcmFloor&) = delete;
  AesGcmFloor& operator=(const AesGcmFloor&) = delete;

  // Seconds to seal and open `totalBytes` (whole pieces of it).
  double seconds(std::size_t totalBytes) {
    const std::size_t pieces = totalBytes / plain_.size();
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < pieces; ++i) piece();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  std::size_t pieceBytes() const { return plain_.size(); }

 private:
  void piece() {
    const std::uint64_t number = next_++;
    for (std::size_t b = 0; b < sizeof number; ++b) nonce_[b] = static_cast<std::uint8_t>(number >> (8 * b));
    int length = 0;
    EVP_EncryptInit_ex(seal_, nullptr, nullptr, nullptr, nonce_.data());
    EVP_EncryptUpdate(seal_, sealed_.data(), &length, plain_.data(), static_cast<int>(plain_.size()));
    EVP_EncryptFinal_ex(seal_, sealed_.data() + length, &length);
    EVP_CIPHER_CTX_ctrl(seal_, EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag_.size()), tag_.data());
    EVP_DecryptInit_ex(open_, nullptr, nullptr, nullptr, nonce_.data());
    EVP_DecryptUpdate(open_, opened_.data(), &length, sealed_.data(), static_cast<int>(sealed_.size()));
    EVP_CIPHER_CTX_ctrl(open_, EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag_.size()), tag_.data());
    if (EVP_DecryptFinal_ex(open_, opened_.data() + length, &length) != 1) throw std::runtime_error("AES-GCM open");
  }

  std::array<std::uint8_t, 12> nonce_{};
  std::array<std::uint8_t, 16> tag_{};
  std::vector<std::uint8_t> plain_;
  std::vector<std::uint8_t> sealed_;
  std::vector<std::uint8_t> opened_;
  EVP_CIPHER_CTX* seal_ = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX* open_ = EVP_CIPHER_CTX_new();
  std::uint64_t next_ = 0;
};

// Bytes per second that one thread seals with AES-256-GCM and opens again, in
// pieces of `datagramBytes`, over one run of `totalBytes`.
inline double aesGcmSealOpenBytesPerSecond(std::size_t datagramBytes, std::size_t totalBytes = 256 << 20) {
  AesGcmFloor floor(datagramBytes);
  const std::size_t pieces = totalBytes / datagramBytes;
  return static_cast<double>(pieces * datagramBytes) / floor.seconds(totalBytes);
}

// The payload of one full QUIC datagram of this transport.
inline constexpr std::size_t kDatagramBytes = 1452;

}  // namespace peer_floors
