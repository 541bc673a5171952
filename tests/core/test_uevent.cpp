// The kernel's uevent datagrams as the DRM monitor reads them: a wedged
// card, cards that come and go, a connector's hotplug, and what is no
// uevent; and the monitor over a socket that passes other subsystems over.
#include "orvik_uevent.h"
#include "sim.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

std::string datagram(const std::vector<std::string> &fields)
{
    std::string text;
    for (const std::string &field : fields) {
        text += field;
        text.push_back('\0');
    }
    return text;
}

struct parse_case {
    const char *name;
    std::string data;
    bool parsed;
    const char *action, *card, *pci, *wedged;
    bool hotplug, card_hotplug;
};

TEST(Uevent, ParsesTheKernelsDatagrams)
{
    const std::string arc = "/devices/pci0000:00/0000:00:01.0/0000:01:00.0/0000:02:01.0/0000:03:00.0";
    const std::vector<parse_case> cases = {
        {"wedged",
         datagram({"change@" + arc + "/drm/card0", "ACTION=change", "DEVPATH=" + arc + "/drm/card0", "SUBSYSTEM=drm",
                   "WEDGED=rebind,bus-reset", "PID=12", "TASK=game", "DEVNAME=dri/card0", "SEQNUM=9"}),
         true, "change", "card0", "0000:03:00.0", "rebind,bus-reset", false, false},
        {"card added", datagram({"add@" + arc + "/drm/card1", "ACTION=add", "DEVPATH=" + arc + "/drm/card1",
                                 "SUBSYSTEM=drm", "DEVNAME=dri/card1"}),
         true, "add", "card1", "0000:03:00.0", "", false, true},
        {"render node removed", datagram({"remove@" + arc + "/drm/renderD128", "ACTION=remove",
                                          "DEVPATH=" + arc + "/drm/renderD128", "SUBSYSTEM=drm"}),
         true, "remove", "", "0000:03:00.0", "", false, false},
        {"connector hotplug", datagram({"change@" + arc + "/drm/card0", "ACTION=change",
                                        "DEVPATH=" + arc + "/drm/card0", "SUBSYSTEM=drm", "HOTPLUG=1"}),
         true, "change", "card0", "0000:03:00.0", "", true, false},
        {"a card without PCI device", datagram({"add@/devices/platform/vkms/drm/card2", "ACTION=add",
                                                "DEVPATH=/devices/platform/vkms/drm/card2", "SUBSYSTEM=drm"}),
         true, "add", "card2", "", "", false, true},
        {"no header", datagram({"ACTION=change", "DEVPATH=/devices/x/drm/card0"}), false, "", "", "", "", false, false},
        {"a field without '='", datagram({"change@/d/drm/card0", "ACTION=change", "DEVPATH=/d/drm/card0", "WEDGED"}),
         false, "", "", "", "", false, false},
        {"cut short", std::string("change@/d\0ACTION=change\0DEVPATH=/d", 33), false, "", "", "", "", false, false},
        {"no devpath", datagram({"change@/d", "ACTION=change"}), false, "", "", "", "", false, false},
    };
    for (const parse_case &c : cases) {
        SCOPED_TRACE(c.name);
        orvik_uevent event;
        ASSERT_EQ(orvik_uevent_parse(c.data.data(), c.data.size(), &event), c.parsed);
        if (!c.parsed)
            continue;
        EXPECT_STREQ(event.action, c.action);
        EXPECT_STREQ(event.card, c.card);
        EXPECT_STREQ(event.pci_address, c.pci);
        EXPECT_STREQ(event.wedged, c.wedged);
        EXPECT_EQ(event.hotplug != 0, c.hotplug);
        EXPECT_EQ(orvik_uevent_card_hotplug(&event), c.card_hotplug);
    }
}

// Every waiting datagram is taken at once, another subsystem's and what is
// no uevent passed over; then there is none.
TEST(Uevent, MonitorOverASocket)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    orvik_uevent_monitor *monitor = orvik_uevent_monitor_new_fd(pair[1]);
    ASSERT_NE(monitor, nullptr);
    EXPECT_EQ(orvik_uevent_monitor_fd(monitor), pair[1]);
    const sim::Gpu arc = sim::arc_a380("card0");
    for (const std::string &data :
         {datagram({"add@/devices/virtual/input/input9", "ACTION=add", "DEVPATH=/devices/virtual/input/input9",
                    "SUBSYSTEM=input"}),
          std::string("garbage"), sim::card_uevent(arc, "change", {"WEDGED=vendor-specific"})})
        ASSERT_EQ(send(pair[0], data.data(), data.size(), 0), static_cast<ssize_t>(data.size()));
    orvik_uevent event;
    ASSERT_TRUE(orvik_uevent_monitor_receive(monitor, &event));
    EXPECT_STREQ(event.wedged, "vendor-specific");
    EXPECT_STREQ(event.pci_address, "0000:03:00.0");
    EXPECT_FALSE(orvik_uevent_monitor_receive(monitor, &event));
    orvik_uevent_monitor_free(monitor);
    close(pair[0]);
}

}  // namespace
