// Showing a file in the file manager, against a scripted
// org.freedesktop.FileManager1 on a private session bus (dbus-run-session).
#include <gtest/gtest.h>

#include <systemd/sd-bus.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "app/windows/linux_desktop_services.h"
#include "app/windows/tests/gui_event_loop.h"
#include "app/windows/tests/scripted_bus_peer.h"
#include "app/windows/tests/url_recorder.h"

namespace desktop_services_bus_test {

using namespace varn::app;
using fakes::guiApp;
using fakes::processUntil;

// A file manager of our own: records every ShowItems call.
struct ScriptedFileManager {
  std::mutex mutex;
  std::vector<std::string> uris;  // guarded by mutex
  std::string startupID;          // guarded by mutex
  // Raised after the strings are stored, so a test that sees 1 here finds the call's arguments
  // complete.
  std::atomic<int> calls{0};
  fakes::ScriptedBusPeer peer;  // last: stops answering before the rest goes

  // A plain C callback without an object of its own: userdata is the pointer that start() handed
  // to the peer.
  static int showItems(sd_bus_message* call, void* userdata, sd_bus_error*) {
    auto* self = static_cast<ScriptedFileManager*>(userdata);
    char** items = nullptr;
    const char* startup = nullptr;
    // sd-bus allocates the array and its strings for the caller, which is why both are freed
    // below. The string read next stays the message's property, so it is copied and not freed.
    if (sd_bus_message_read_strv(call, &items) < 0) return -EINVAL;
    if (sd_bus_message_read(call, "s", &startup) < 0) return -EINVAL;
    {
      std::lock_guard lock(self->mutex);
      for (char** item = items; item && *item; ++item) self->uris.emplace_back(*item);
      self->startupID = startup;
    }
    for (char** item = items; item && *item; ++item) std::free(*item);
    std::free(items);
    ++self->calls;
    return sd_bus_reply_method_return(call, "");
  }

  bool start() {
    // sd-bus keeps using the table after registration, so it is static and outlives start(). The
    // signature "ass" is an array of strings followed by one string, in the order in which
    // showItems reads them.
    static const sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("ShowItems", "ass", "", &ScriptedFileManager::showItems, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END};
    return peer.start("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
                      vtable, this);
  }
};

TEST(DesktopServicesBus, AFileIsShownSelectedByTheFileManager) {
  guiApp();
  ScriptedFileManager fileManager;
  ASSERT_TRUE(fileManager.start()) << "needs a session bus (run under dbus-run-session)";
  // Records opened "file" URLs, which would reveal a fallback to opening the folder even though
  // the file manager answered.
  fakes::UrlRecorder folders({"file"});
  LinuxDesktopServices desktop;
  bool notShown = false;
  // The space and the "#" must be escaped in the URI, as %20 and %23; a bare "#" would cut the
  // path off and start a fragment.
  desktop.revealFile("/tmp/varn kiv/diagnostics #1.zip", [&] { notShown = true; });
  ASSERT_TRUE(processUntil([&] { return fileManager.calls == 1; }));
  {
    std::lock_guard lock(fileManager.mutex);
    EXPECT_EQ(fileManager.uris, std::vector<std::string>{"file:///tmp/varn%20kiv/diagnostics%20%231.zip"});
    EXPECT_EQ(fileManager.startupID, "");
  }
  // The answer arrives on the event loop and opens nothing more.
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  // Checked only after the event loop has had ten rounds, since a late fallback would not show
  // right after the call was recorded.
  EXPECT_TRUE(folders.opened.empty());
  EXPECT_FALSE(notShown);
}

TEST(DesktopServicesBus, WithoutAFileManagerTheFilesFolderOpens) {
  guiApp();
  ASSERT_TRUE(std::getenv("DBUS_SESSION_BUS_ADDRESS")) << "needs a session bus (run under dbus-run-session)";
  fakes::UrlRecorder folders({"file"});
  LinuxDesktopServices desktop;
  bool notShown = false;
  desktop.revealFile("/tmp/varn kiv/diagnostics.zip", [&] { notShown = true; });
  // No peer owns the file manager's name, so the call fails and the parent folder is opened
  // instead: the file name is gone from the URL. An opened folder counts as shown, so the callback
  // stays silent.
  ASSERT_TRUE(processUntil([&] { return !folders.opened.empty(); }));
  EXPECT_EQ(folders.opened, std::vector<std::string>{"file:///tmp/varn%20kiv"});
  EXPECT_FALSE(notShown);
}

}  // namespace desktop_services_bus_test
