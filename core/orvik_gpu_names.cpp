#include "orvik_gpu_names.h"

#include "orvik_sys.h"
#include "orvik_util.h"

extern "C" {
#include <pci/pci.h>
}

#include <fcntl.h>
#include <sys/stat.h>

#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint16_t INTEL_VENDOR = 0x8086;

// Where Debian's pci.ids package puts the database libpci reads.
constexpr const char *DATABASE = "/usr/share/misc/pci.ids";

// The Arc A380 keeps the name it always had.
constexpr uint16_t ARC_A380 = 0x56a5;

// Devices newer than the database of Debian 12, from the kernel's lists
// of the platforms i915 and xe drive (include/drm/intel/pciids.h:
// INTEL_MTL_IDS, INTEL_ARL_IDS, INTEL_LNL_IDS, INTEL_BMG_IDS,
// INTEL_PTL_IDS, as xe_pci.c and i915_pci.c take them): the product name
// where the maker gives one to the device, else the platform's.
struct known_device {
    uint16_t device_id;
    const char *name;
};
constexpr known_device NEWER_DEVICES[] = {
    // Meteor Lake
    {0x7d40, "Graphics (Meteor Lake)"},
    {0x7d45, "Graphics (Meteor Lake)"},
    {0x7d55, "Arc Graphics (Meteor Lake)"},
    {0x7d60, "Graphics (Meteor Lake)"},
    {0x7dd5, "Graphics (Meteor Lake)"},
    // Arrow Lake
    {0x7d41, "Graphics (Arrow Lake)"},
    {0x7d51, "Arc Graphics (Arrow Lake)"},
    {0x7d67, "Graphics (Arrow Lake)"},
    {0x7dd1, "Graphics (Arrow Lake)"},
    {0xb640, "Graphics (Arrow Lake)"},
    // Lunar Lake
    {0x6420, "Graphics (Lunar Lake)"},
    {0x64a0, "Arc Graphics (Lunar Lake)"},
    {0x64b0, "Graphics (Lunar Lake)"},
    // Battlemage
    {0xe202, "Graphics (Battlemage)"},
    {0xe209, "Graphics (Battlemage)"},
    {0xe20b, "Arc B580"},
    {0xe20c, "Arc B570"},
    {0xe20d, "Graphics (Battlemage)"},
    {0xe210, "Graphics (Battlemage)"},
    {0xe211, "Graphics (Battlemage)"},
    {0xe212, "Graphics (Battlemage)"},
    {0xe216, "Graphics (Battlemage)"},
    {0xe220, "Graphics (Battlemage)"},
    {0xe221, "Graphics (Battlemage)"},
    {0xe222, "Graphics (Battlemage)"},
    {0xe223, "Graphics (Battlemage)"},
    // Panther Lake
    {0xb080, "Graphics (Panther Lake)"},
    {0xb081, "Graphics (Panther Lake)"},
    {0xb082, "Graphics (Panther Lake)"},
    {0xb083, "Graphics (Panther Lake)"},
    {0xb084, "Graphics (Panther Lake)"},
    {0xb085, "Graphics (Panther Lake)"},
    {0xb086, "Graphics (Panther Lake)"},
    {0xb087, "Graphics (Panther Lake)"},
    {0xb08f, "Graphics (Panther Lake)"},
    {0xb090, "Graphics (Panther Lake)"},
    {0xb0a0, "Graphics (Panther Lake)"},
    {0xb0b0, "Graphics (Panther Lake)"},
};

// libpci reports a database it cannot parse through its error callback,
// which must not return: the lookup jumps back out of the library.
thread_local jmp_buf *lookup_failed;

__attribute__((noreturn)) void on_error(char *, ...)
{
    longjmp(*lookup_failed, 1);
}

void ignore(char *, ...) {}

// "Intel " and the marketing name of a database entry.
bool format_entry(const char *entry, char *out, size_t size)
{
    size_t length = strlen(entry);
    const char *name = entry;
    if (length > 2 && entry[length - 1] == ']') {
        const char *open = strrchr(entry, '[');
        if (open && open[1] != ']') {
            name = open + 1;
            length = static_cast<size_t>(entry + length - 1 - name);
        }
    }
    while (length > 0 && name[0] == ' ') {
        ++name;
        --length;
    }
    if (length == 0)
        return false;
    int written = snprintf(out, size, "Intel %.*s", static_cast<int>(length), name);
    return written > 0 && static_cast<size_t>(written) < size;
}

bool table_name(uint16_t device_id, char *out, size_t size)
{
    for (const known_device &device : NEWER_DEVICES)
        if (device.device_id == device_id) {
            int written = snprintf(out, size, "Intel %s", device.name);
            return written > 0 && static_cast<size_t>(written) < size;
        }
    return false;
}

// A libpci handle that reads only the database below the root prefix.
class database {
public:
    database()
    {
        // The reading rules of every attribute file: an open that never
        // blocks (a FIFO in place of the database would stop the window),
        // and only a regular file. libpci opens the database by name, so it
        // is given the name of the descriptor checked here, which cannot be
        // swapped afterwards; that name belongs to this process, not to the
        // machine, and stays outside the root prefix.
        char path[PATH_MAX];
        if (!orvik_sys_path(path, sizeof path, "%s", DATABASE))
            return;
        file_.reset(open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        struct stat st;
        if (!file_ || fstat(file_.get(), &st) != 0 || !S_ISREG(st.st_mode))
            return;
        snprintf(path_, sizeof path_, "/proc/self/fd/%d", file_.get());
        access_ = pci_alloc();
        if (!access_)
            return;
        access_->error = on_error;
        access_->warning = ignore;
        access_->debug = ignore;
        access_->numeric_ids = 0;
        // No DNS queries and no cache file in the user's home.
        access_->id_lookup_mode = 0;
        pci_set_name_list_path(access_, path_, 0);
    }
    ~database()
    {
        if (access_)
            pci_cleanup(access_);
    }
    database(const database &) = delete;
    database &operator=(const database &) = delete;

    // The entry of an Intel device into buffer, or nullptr.
    const char *entry(uint16_t device_id, char *buffer, int size)
    {
        return lookup(buffer, size, PCI_LOOKUP_DEVICE, INTEL_VENDOR, device_id);
    }

    const char *vendor(uint16_t vendor_id, char *buffer, int size)
    {
        return lookup(buffer, size, PCI_LOOKUP_VENDOR, vendor_id, 0);
    }

private:
    const char *lookup(char *buffer, int size, int what, uint16_t vendor_id, uint16_t device_id)
    {
        if (!access_ || broken_)
            return nullptr;
        jmp_buf here;
        jmp_buf *outer = lookup_failed;
        lookup_failed = &here;
        const char *found = nullptr;
        if (setjmp(here) == 0)
            found = pci_lookup_name(access_, buffer, size, what | PCI_LOOKUP_NO_NUMBERS | PCI_LOOKUP_NO_HWDB,
                                    static_cast<int>(vendor_id), static_cast<int>(device_id));
        else
            broken_ = true;
        lookup_failed = outer;
        return found;
    }


    orvik::unique_fd file_;
    char path_[32] = {};
    pci_access *access_ = nullptr;
    bool broken_ = false;
};

bool name_from(database &ids, uint16_t device_id, char *out, size_t size)
{
    char text[128];
    if (device_id == ARC_A380) {
        int written = snprintf(out, size, "Intel Arc A380");
        return written > 0 && static_cast<size_t>(written) < size;
    }
    const char *entry = ids.entry(device_id, text, sizeof text);
    if (entry && format_entry(entry, out, size))
        return true;
    return table_name(device_id, out, size);
}

}  // namespace

int orvik_gpu_name(uint16_t device_id, char *out, size_t size)
{
    if (!out || size == 0)
        return 0;
    database ids;
    char name[128];
    if (!name_from(ids, device_id, name, sizeof name) || strlen(name) >= size)
        return 0;
    memcpy(out, name, strlen(name) + 1);
    return 1;
}

int orvik_pci_vendor_name(uint16_t vendor_id, char *out, size_t size)
{
    if (!out || size == 0)
        return 0;
    database ids;
    char text[128];
    const char *name = ids.vendor(vendor_id, text, sizeof text);
    if (!name || !*name || strlen(name) >= size)
        return 0;
    memcpy(out, name, strlen(name) + 1);
    return 1;
}

void orvik_gpu_names_apply(orvik_gpu_list *list)
{
    if (!list)
        return;
    database ids;
    size_t count = list->count < ORVIK_MAX_GPUS ? list->count : ORVIK_MAX_GPUS;
    for (size_t i = 0; i < count; ++i) {
        orvik_gpu &gpu = list->gpus[i];
        char name[sizeof gpu.name];
        if (gpu.vendor_id == INTEL_VENDOR && name_from(ids, gpu.device_id, name, sizeof name))
            memcpy(gpu.name, name, sizeof name);
    }
}
