// The kernel's DRM uevents: a wedged device (drm_drv.c
// drm_dev_wedged_event: KOBJ_CHANGE on the card's primary minor with
// WEDGED=<method>[,<method>...], "unknown" when the driver cannot tell,
// optionally PID= and TASK=) and cards that come and go (add, remove).
// They arrive through a monitor: libudev's in the programs, or a
// descriptor a test writes the kernel's own datagrams to
// ("ACTION@DEVPATH\0KEY=VALUE\0..."). Only orvik and orvik-exporter link
// this library (it needs libudev).
#pragma once

#include <cstddef>
#include <cstdint>

struct orvik_uevent {
    char action[16];     // "change", "add", "remove", ...
    char subsystem[16];  // "drm"
    char devpath[512];
    char card[32];         // the DRM minor's name ("card0"), empty for another node
    char pci_address[32];  // the PCI device above the minor, empty where there is none
    char wedged[64];       // the WEDGED= value; empty without one
    int32_t hotplug;       // HOTPLUG=1: a connector changed (no card came or went)
};

// Parses one datagram in the kernel's uevent format; false when it is not
// one (no "ACTION@DEVPATH" header, a field without '=', no terminator).
bool orvik_uevent_parse(const char *data, size_t size, orvik_uevent *out);

// Fills the fields that derive from devpath (card, pci_address).
void orvik_uevent_derive(orvik_uevent *event);

// Whether a card came or went (add or remove of a cardN minor).
bool orvik_uevent_card_hotplug(const orvik_uevent *event);

struct orvik_uevent_monitor;

// A monitor of the DRM subsystem's uevents through libudev; null where
// none can be had (no netlink in a container, say).
orvik_uevent_monitor *orvik_uevent_monitor_new_udev(void);
// A monitor reading kernel-format datagrams from fd, which it takes over
// (a socket pair's end in tests).
orvik_uevent_monitor *orvik_uevent_monitor_new_fd(int fd);
// The seam: what the programs call to get their monitor; libudev's unless
// a test put another in (orvik_uevent_monitor_set_opener), and none under a
// root prefix without a test's opener. Null: none.
orvik_uevent_monitor *orvik_uevent_monitor_open(void);
void orvik_uevent_monitor_set_opener(orvik_uevent_monitor *(*opener)(void));
// The descriptor to poll for readability.
int orvik_uevent_monitor_fd(const orvik_uevent_monitor *monitor);
// Takes one waiting event without blocking; false when none is waiting
// (events that are not the DRM subsystem's are passed over).
bool orvik_uevent_monitor_receive(orvik_uevent_monitor *monitor, orvik_uevent *out);
void orvik_uevent_monitor_free(orvik_uevent_monitor *monitor);
