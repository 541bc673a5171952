// The monitoring paths of the test builds (orvik-sim and the GUI tests):
// pkcheck is a scripted stand-in, and the helper is the simulated-GPU helper
// installed below a root-owned directory under /run that the test prepares.
// The trust checks and the authorised start (the helper waits at its pipe
// while pkcheck is asked about the helper's process) are those of the
// installed program, on that chain.
#pragma once

#include <string>

namespace monitor_paths {

// The directory that stands in for /opt/orvik: fixed when the tests are
// built, one per program of the build, so that test programs running side by
// side do not replace each other's helper.
const char *helper_root();
// The helper the test builds start ("<root>/libexec/orvik-monitor-helper").
const char *helper_path();

// Installs the simulated-GPU helper at helper_path(): root-owned
// directories and files that nobody else can change, with a small launcher
// that runs the helper as nobody when started by root (the helper refuses
// root). The client gives the helper a fixed environment, so the launcher
// names the simulated machine: `gpus` as ORVIK_SIM_GPUS takes it (letters,
// digits, ',' and '-'; null for the default machine). Needs root; otherwise
// returns false and says why in *why. What it installs is removed at exit.
bool prepare_helper(std::string *why, const char *gpus = nullptr);
// Installs `program` in place of the simulated-GPU helper, started under the
// file name `name` (a scripted helper that chooses its behaviour by its name).
bool prepare_scripted_helper(const char *program, const char *name, std::string *why);
// Removes what prepare_helper installed; also done at exit.
void remove_helper();

}  // namespace monitor_paths
