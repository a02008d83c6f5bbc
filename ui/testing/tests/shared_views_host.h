#pragma once
// The views host the render cases of one test program share
// (varn-views-host --serve): the first drawing starts it under the
// program's X server, each drawing is one request line and one answer, and
// it ends with the program. A host that ended badly (a sanitizer's
// finding, a leak reported at its exit) fails the run: a global test
// environment waits for it. A drawing the host did not answer (it crashed)
// fails that case, and the next drawing starts a new host.
#include <QImage>
#include <QStringList>

#include <string>

#include "support/json_codec.h"

namespace views_host_test {

struct Drawn {
  QImage image;
  varn::support::Json elements;  // the screen's named elements (the host's --elements)
};

// Draws `screen` at `width` × `height` with the host's `flags` ("--dark",
// "--reduce-motion", "--capture-phase", "0.5", ...), keeping the picture as
// `name`.png and the elements as `name`.json in the render folder
// (VARN_RENDER_DIR); a drawing the host refused is a failure of the case.
Drawn draw(const std::string& screen, const std::string& name, const QStringList& flags, int width, int height);

}  // namespace views_host_test
