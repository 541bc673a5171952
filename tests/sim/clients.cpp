#include "clients.h"

#include <cstdio>

namespace sim {

namespace {

// The 19.2 MHz engine timestamp of the xe GPUs.
uint64_t timestamp_cycles(uint64_t ns)
{
    return ns / 1000 * 192 / 10;
}

std::string line(const std::string &key, const std::string &value)
{
    return key + ":\t" + value + "\n";
}

}  // namespace

std::string fdinfo_text(const Client &client, uint64_t now_ns, int fd)
{
    std::string text = line("pos", "0") + line("flags", "02100002") + line("mnt_id", "26") +
                       line("ino", std::to_string(600 + fd)) + line("drm-driver", client.driver) +
                       line("drm-client-id", std::to_string(client.id)) + line("drm-pdev", client.pci);
    for (const std::string &memory : client.memory)
        text += memory + "\n";
    const bool xe = client.driver == "xe";
    const uint64_t total = xe ? timestamp_cycles(now_ns) : now_ns;
    for (const ClassLoad &load : client.engine_keys ? client.classes : std::vector<ClassLoad>{}) {
        const auto busy = static_cast<uint64_t>(load.busy * load.capacity * static_cast<double>(total));
        if (xe) {
            text += line("drm-cycles-" + load.name, std::to_string(busy));
            text += line("drm-total-cycles-" + load.name, std::to_string(total));
        } else {
            text += line("drm-engine-" + load.name, std::to_string(busy) + " ns");
        }
        if (load.capacity > 1)
            text += line("drm-engine-capacity-" + load.name, std::to_string(load.capacity));
    }
    return text;
}

void write_process(const Tree &tree, const Process &process)
{
    const std::string dir = "/proc/" + std::to_string(process.pid);
    tree.write(dir + "/comm", process.comm + "\n");
    if (process.start != 0) {
        // do_task_stat's line: pid (comm) state, then fields 4 to 21, the
        // start time as field 22 and the rest of the 52.
        std::string stat = std::to_string(process.pid) + " (" + process.comm + ") S 1 " +
                           std::to_string(process.pid) + " " + std::to_string(process.pid) +
                           " 0 -1 4194560 1200 0 3 0 40 12 0 0 20 0 4 0 " + std::to_string(process.start);
        for (int field = 23; field <= 52; ++field)
            stat += " 0";
        tree.write(dir + "/stat", stat + "\n");
    }
    tree.mkdir(dir + "/fd");
    tree.mkdir(dir + "/fdinfo");
    for (const auto &[fd, target] : process.descriptors) {
        tree.symlink(target, dir + "/fd/" + std::to_string(fd));
        tree.write(dir + "/fdinfo/" + std::to_string(fd), "pos:\t0\nflags:\t02\nmnt_id:\t15\nino:\t7\n");
    }
}

void write_client(const Tree &tree, const Client &client, uint64_t now_ns)
{
    for (const auto &[pid, fd] : client.holders)
        tree.write("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd),
                   fdinfo_text(client, now_ns, fd));
}

void remove_process(const Tree &tree, int pid)
{
    tree.remove("/proc/" + std::to_string(pid));
}

Desktop desktop_clients(const Gpu &gpu, int pid_base)
{
    Desktop desktop;
    const std::string node = render_node(gpu);
    const std::string card = "/dev/dri/" + gpu.card;
    // Every program has its standard streams and a socket or two.
    auto program = [&](int pid, const char *comm, std::vector<std::pair<int, std::string>> gpu_descriptors) {
        Process process{pid, comm, {{0, "/dev/null"}, {1, "socket:[" + std::to_string(40000 + pid) + "]"},
                                    {2, "socket:[" + std::to_string(40000 + pid) + "]"},
                                    {3, "anon_inode:[eventfd]"}, {4, "pipe:[" + std::to_string(50000 + pid) + "]"}}};
        for (auto &descriptor : gpu_descriptors)
            process.descriptors.push_back(std::move(descriptor));
        desktop.processes.push_back(std::move(process));
    };
    const uint64_t id = static_cast<uint64_t>(pid_base);
    if (gpu.driver == "xe") {
        program(pid_base + 1, "gnome-shell", {{9, card}, {10, node}});
        program(pid_base + 20, "firefox", {{31, node}, {32, node}});
        program(pid_base + 21, "firefox", {{31, node}});  // forked: shares the client
        program(pid_base + 40, "mpv", {{12, node}});
        program(pid_base + 60, "blender", {{15, node}});
        const std::vector<std::string> small = {"drm-total-system:\t0", "drm-resident-system:\t0",
                                                "drm-total-gtt:\t4 MiB", "drm-resident-gtt:\t4 MiB"};
        auto memory = [&](unsigned vram_mib) {
            std::vector<std::string> lines = small;
            lines.push_back("drm-total-vram0:\t" + std::to_string(vram_mib) + " MiB");
            lines.push_back("drm-resident-vram0:\t" + std::to_string(vram_mib) + " MiB");
            return lines;
        };
        auto classes = [](double rcs, double bcs, double vcs, double vecs, double ccs) {
            return std::vector<ClassLoad>{{"rcs", rcs}, {"bcs", bcs}, {"vcs", vcs, 2}, {"vecs", vecs, 2},
                                          {"ccs", ccs}};
        };
        desktop.clients = {
            {id + 1, "xe", gpu.pci, {{pid_base + 1, 10}}, classes(0.08, 0.01, 0, 0, 0), memory(96)},
            {id + 2, "xe", gpu.pci, {{pid_base + 20, 31}, {pid_base + 20, 32}, {pid_base + 21, 31}},
             classes(0.15, 0.02, 0.10, 0.04, 0), memory(412)},
            {id + 3, "xe", gpu.pci, {{pid_base + 40, 12}}, classes(0.02, 0, 0.45, 0.20, 0), memory(180)},
            {id + 4, "xe", gpu.pci, {{pid_base + 60, 15}}, classes(0.55, 0.05, 0, 0, 0.30), memory(2300)},
        };
        // The compositor's card node is a client of its own, idle here.
        desktop.clients.push_back({id + 5, "xe", gpu.pci, {{pid_base + 1, 9}}, classes(0, 0, 0, 0, 0), memory(8)});
        for (Client &client : desktop.clients)
            client.engine_keys = gpu.release.xe_fdinfo_cycles;
    } else {
        program(pid_base + 1, "Xwayland", {{7, node}});
        program(pid_base + 30, "totem", {{11, node}});
        auto classes = [](double render, double copy, double video, double enhance) {
            return std::vector<ClassLoad>{{"render", render}, {"copy", copy}, {"video", video, 2},
                                          {"video-enhance", enhance}};
        };
        auto memory = [](unsigned mib) {
            return std::vector<std::string>{"drm-total-system0:\t" + std::to_string(mib) + " MiB",
                                            "drm-resident-system0:\t" + std::to_string(mib) + " MiB"};
        };
        desktop.clients = {
            {id + 1, "i915", gpu.pci, {{pid_base + 1, 7}}, classes(0.06, 0, 0, 0), memory(64)},
            {id + 2, "i915", gpu.pci, {{pid_base + 30, 11}}, classes(0.03, 0.01, 0.25, 0.08), memory(150)},
        };
    }
    return desktop;
}

}  // namespace sim
