/*
 * Ties a stream's handle to two shared objects: the StreamCore with that stream's state, and the
 * connection whose core does the work. Reads, writes and endings go to the connection's core with
 * the StreamCore as the argument that says which stream is meant.
 */
#include "peer-transport/quic_stream.h"

#include "peer-transport/connection_core.h"

namespace varn::peer_transport {

QuicStream::QuicStream(std::shared_ptr<StreamCore> core, std::shared_ptr<QuicConnection> connection)
    : core_(std::move(core)), connection_(std::move(connection)) {}

// On the strand the stream is released at once; from elsewhere the release is posted, with copies
// of both pointers that outlive the handle. connection_ is destroyed only after this body, so if
// it was the last handle, the connection's own handleReleased() is queued behind the stream's
// release.
QuicStream::~QuicStream() {
  auto& connectionCore = connection_->core_;
  if (connectionCore->strand().running_in_this_thread()) {
    connectionCore->streamReleased(core_);
    return;
  }
  asio::post(connectionCore->strand(),
             [connection = connectionCore, stream = core_] { connection->streamReleased(stream); });
}

std::int64_t QuicStream::id() const { return core_->id; }

bool QuicStream::locallyInitiated() const { return core_->local; }

void QuicStream::write(std::vector<std::uint8_t> bytes, WriteHandler done) {
  connection_->core_->write(core_, std::move(bytes), std::move(done));
}

void QuicStream::writeFinal(std::vector<std::uint8_t> bytes, WriteHandler done) {
  connection_->core_->writeFinal(core_, std::move(bytes), std::move(done));
}

void QuicStream::finish() { connection_->core_->finish(core_); }

void QuicStream::reset(std::uint64_t code) { connection_->core_->reset(core_, code); }

// Names no stream: the request goes to the connection as a whole.
void QuicStream::flush() { connection_->core_->flushNow(); }

std::optional<StreamRead> QuicStream::readNow(std::size_t maxBytes) {
  return connection_->core_->readNow(core_, maxBytes);
}

void QuicStream::read(std::size_t maxBytes, ReadHandler handler) {
  connection_->core_->read(core_, maxBytes, std::move(handler));
}

void QuicStream::stopSending(std::uint64_t code) { connection_->core_->stopSending(core_, code); }

void QuicStream::onSendEnded(SendEndHandler handler) { connection_->core_->onSendEnded(core_, std::move(handler)); }

}  // namespace varn::peer_transport
