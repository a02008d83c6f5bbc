#pragma once
// The fuzz property of a client's upgrade, shared by the libFuzzer target and
// the corpus replay test: any bytes a server answers an upgrade with (and
// then nothing more) end the upgrade with its error or open the WebSocket;
// the upgrade reads at most the default head limit and
// `WebSocketStream::pendingHttpBytes` of them; a status is given only for an
// answer whose bytes begin with a whole head, and it is that head's.

#include "support/bytes.h"

namespace varn::websocket_stream::fuzzing {

void checkUpgradeAnswer(support::ByteView answer);

}  // namespace varn::websocket_stream::fuzzing
